<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>AccessOffer</name>
    <message>
        <source>Перенос статей из %1…</source>
        <translation>Bringing the articles over from %1…</translation>
    </message>
    <message>
        <source>Файл %1 в папке
%2
— каталог прежней версии Velmora для Windows (база Microsoft Access).

Перенести его статьи в новый каталог %1? Файл Access останется без изменений под именем %3.</source>
        <translation>The file %1 in the folder
%2
is a catalogue of the earlier Velmora for Windows (a Microsoft Access database).

Bring its articles over into a new catalogue %1? The Access file will be kept unchanged as %3.</translation>
    </message>
    <message>
        <source>Статьи не перенесены, файл %1 не изменён.

Перенести их можно позже: снова запустите Velmora в этой папке, или выполните
velmora-catalogue import-access %1 НОВЫЙ_КАТАЛОГ</source>
        <translation>The articles were not brought over; the file %1 is unchanged.

You can bring them over later: start Velmora in this folder again, or run
velmora-catalogue import-access %1 NEW_CATALOGUE</translation>
    </message>
    <message>
        <source>Статьи перенесены в новый каталог %1; файл Access сохранён как %2.
</source>
        <translation>The articles were brought over into the new catalogue %1; the Access file is kept as %2.
</translation>
    </message>
    <message>
        <source>Статьи не перенесены: %1</source>
        <translation>The articles were not brought over: %1</translation>
    </message>
    <message>
        <source>Статей: %1 из %2</source>
        <translation>Articles: %1 of %2</translation>
    </message>
</context>
<context>
    <name>ArticleFiles</name>
    <message>
        <source>Не удалось создать файл &quot;%1&quot;. %2</source>
        <translation>Could not create the file &quot;%1&quot;. %2</translation>
    </message>
    <message>
        <source>Не удалось записать файл &quot;%1&quot;. %2</source>
        <translation>Could not write the file &quot;%1&quot;. %2</translation>
    </message>
    <message>
        <source>В названии статьи есть разделитель папок «/».</source>
        <translation>The article title holds the folder separator “/”.</translation>
    </message>
    <message>
        <source>В названии статьи есть нулевой символ.</source>
        <translation>The article title holds a null character.</translation>
    </message>
</context>
<context>
    <name>ArticleTable</name>
    <message>
        <source>Не удалось создать каталог %1: в базе данных он уже есть</source>
        <translation>Could not create the catalogue %1: the database already holds one</translation>
    </message>
    <message>
        <source>Не номер статьи: «%1»</source>
        <translation>Not an article number: “%1”</translation>
    </message>
    <message>
        <source>В тексте поиска «%1» скобка «[» не закрыта.

Квадратные скобки задают набор букв: [абв] находит а, б или в. Чтобы найти саму скобку, напишите [[].</source>
        <translation>The search text “%1” opens a “[” that is never closed.

Square brackets hold a set of letters: [abc] finds a, b or c. To find the bracket itself, write [[].</translation>
    </message>
    <message>
        <source>В тексте поиска «%1» диапазон «%2-%3» идёт от большей буквы к меньшей.

Напишите его по порядку: [%3-%2].</source>
        <translation>In the search text “%1” the range “%2-%3” runs backwards, from the later letter to the earlier one.

Write it in order: [%3-%2].</translation>
    </message>
    <message>
        <source>Не удалось создать каталог %1: %2</source>
        <translation>Could not create the catalogue %1: %2</translation>
    </message>
    <message>
        <source>В названии статьи %1</source>
        <translation>The title of article %1</translation>
    </message>
    <message>
        <source>В тексте статьи %1</source>
        <translation>The text of article %1</translation>
    </message>
    <message>
        <source>В списке файлов статьи %1</source>
        <translation>The file list of article %1</translation>
    </message>
    <message>
        <source>%1 есть символ с кодом 0 (нулевой байт), а сервер каталога %2 не хранит его в тексте: чтобы ничего не обрезать, статья не записана. Уберите этот символ и повторите.</source>
        <translation>%1 holds the character with code 0 (a zero byte), which the catalogue server %2 does not keep in a text: so that nothing is cut, the article was not written. Remove the character and try again.</translation>
    </message>
    <message>
        <source>в пути поиска роли %1 (search_path) нет схемы, где создаются таблицы</source>
        <translation>the search path (search_path) of the role %1 holds no schema to create tables in</translation>
    </message>
    <message>
        <source>у роли %1 нет права CREATE на схему «%2»</source>
        <translation>the role %1 lacks the CREATE right on the schema “%2”</translation>
    </message>
    <message>
        <source>на сервере нет расширения pg_trgm (пакет postgresql-contrib)</source>
        <translation>the server lacks the extension pg_trgm (the package postgresql-contrib)</translation>
    </message>
    <message>
        <source>в базе данных «%2» нет расширения pg_trgm, а у роли %1 нет права CREATE на эту базу данных, чтобы добавить его</source>
        <translation>the database “%2” lacks the extension pg_trgm, and the role %1 lacks the CREATE right on that database to add it</translation>
    </message>
    <message>
        <source>в нём нет таблиц для больших пакетов, а у роли %1 нет права %2, чтобы создать их (их создаст владелец каталога, открыв его)</source>
        <translation>it lacks the tables for large packages, and the role %1 lacks the right %2 to create them (the catalogue’s owner makes them by opening it)</translation>
    </message>
    <message>
        <source>CREATE на схему «%1»</source>
        <translation>CREATE on the schema “%1”</translation>
    </message>
    <message>
        <source>TRIGGER на таблицу «table»</source>
        <translation>TRIGGER on the table “table”</translation>
    </message>
</context>
<context>
    <name>BackupSettings</name>
    <message>
        <source>Файл настроек %1 не разобран; резервные копии делаются как по умолчанию.</source>
        <translation>The settings file %1 could not be parsed; backups are made as by default.</translation>
    </message>
    <message>
        <source>Файл настроек %1 не прочитан; резервные копии делаются как по умолчанию.</source>
        <translation>The settings file %1 could not be read; backups are made as by default.</translation>
    </message>
    <message>
        <source>В файле настроек %1 неизвестный параметр %2; он не действует.</source>
        <translation>The settings file %1 has an unknown setting %2; it has no effect.</translation>
    </message>
    <message>
        <source>В файле настроек %1 неверное значение %2 = %3: %4; действует значение по умолчанию.</source>
        <translation>The settings file %1 has a wrong value %2 = %3: %4; the default applies.</translation>
    </message>
    <message>
        <source>нужно true или false</source>
        <translation>true or false is needed</translation>
    </message>
    <message>
        <source>путь с запятой нужно взять в кавычки</source>
        <translation>a path with a comma must be put in quotes</translation>
    </message>
    <message>
        <source>путь пуст</source>
        <translation>the path is empty</translation>
    </message>
    <message>
        <source>нужны daily, weekly или monthly, через запятую</source>
        <translation>daily, weekly or monthly is needed, separated by commas</translation>
    </message>
    <message>
        <source>Файл настроек %1 не разобран или не прочитан; он не перезаписывается: исправьте или удалите его</source>
        <translation>The settings file %1 could not be parsed or read; it is not overwritten: correct or delete it</translation>
    </message>
    <message>
        <source>Не удалось записать файл настроек %1</source>
        <translation>Could not write the settings file %1</translation>
    </message>
</context>
<context>
    <name>Backups</name>
    <message>
        <source>Не удалось удалить старую резервную копию %1: %2</source>
        <translation>Could not delete the old backup %1: %2</translation>
    </message>
    <message>
        <source>Резервная копия каталога не сделана: %1. Прежние копии целы.</source>
        <translation>The catalogue was not backed up: %1. The earlier backups are intact.</translation>
    </message>
    <message>
        <source>Резервное копирование прервано; прежние копии целы.</source>
        <translation>The backup was interrupted; the earlier backups are intact.</translation>
    </message>
    <message>
        <source>%1 (копия от %2)</source>
        <translation>%1 (backup of %2)</translation>
    </message>
    <message>
        <source>Каталог не менялся после резервной копии %1.</source>
        <translation>The catalogue has not changed since the backup %1.</translation>
    </message>
    <message>
        <source>Резервная копия каталога не сделана</source>
        <translation>The catalogue was not backed up</translation>
    </message>
    <message>
        <source>копия не прошла проверку (%1)</source>
        <translation>the copy failed the check (%1)</translation>
    </message>
    <message>
        <source>Не удалось записать время копии %1: %2</source>
        <translation>Could not set the time of the backup %1: %2</translation>
    </message>
    <message>
        <source>Сделана резервная копия каталога: %1.</source>
        <translation>The catalogue was backed up to %1.</translation>
    </message>
    <message>
        <source>Файл %1 уже существует; копия поверх него не пишется</source>
        <translation>The file %1 already exists; a copy is never written over it</translation>
    </message>
    <message>
        <source>Резервная копия не сделана</source>
        <translation>No backup was made</translation>
    </message>
    <message>
        <source>Копия каталога %1 не прошла проверку: %2</source>
        <translation>The copy of the catalogue %1 failed the check: %2</translation>
    </message>
    <message>
        <source>Резервные копии каталога выключены в настройках.</source>
        <translation>Catalogue backups are turned off in the settings.</translation>
    </message>
    <message>
        <source>Резервные копии каталога выключены в настройках %1.</source>
        <translation>Catalogue backups are turned off in the settings %1.</translation>
    </message>
    <message>
        <source>Следующая резервная копия каталога будет сделана не раньше %1: последняя, %2, моложе %3 дней.</source>
        <translation>The next catalogue backup will be made no earlier than %1: the last one, %2, is less than %3 days old.</translation>
    </message>
    <message>
        <source>Удалены копии, которые настройки больше не хранят: %1.</source>
        <translation>Backups the settings no longer keep were deleted: %1.</translation>
    </message>
</context>
<context>
    <name>CatalogueCare</name>
    <message>
        <source>Проверка каталога…</source>
        <translation>Checking the catalogue…</translation>
    </message>
    <message>
        <source>Резервная копия каталога: %1%</source>
        <translation>Backing up the catalogue: %1%</translation>
    </message>
    <message>
        <source>Поисковый индекс: %1 из %2 статей</source>
        <translation>Search index: %1 of %2 articles</translation>
    </message>
    <message>
        <source>Подготовка сортировки по названию…</source>
        <translation>Preparing the sort by title…</translation>
    </message>
</context>
<context>
    <name>CommandLine</name>
    <message>
        <source>Не удалось создать папку %1: %2</source>
        <translation>Could not create the folder %1: %2</translation>
    </message>
</context>
<context>
    <name>Compact</name>
    <message>
        <source>Каталог не сжат</source>
        <translation>The catalogue was not compacted</translation>
    </message>
</context>
<context>
    <name>Connection</name>
    <message>
        <source>Не удалось открыть каталог %1: %2</source>
        <translation>Could not open the catalogue %1: %2</translation>
    </message>
    <message>
        <source>такого файла нет</source>
        <translation>there is no such file</translation>
    </message>
    <message>
        <source>это не файл</source>
        <translation>it is not a file</translation>
    </message>
    <message>
        <source>файл не является каталогом Velmora (базой данных SQLite)</source>
        <translation>the file is not a Velmora catalogue (an SQLite database)</translation>
    </message>
    <message>
        <source>Запрос: %1</source>
        <translation>Statement: %1</translation>
    </message>
    <message>
        <source>Не удалось создать каталог %1: такой файл уже есть</source>
        <translation>Could not create the catalogue %1: a file of that name already exists</translation>
    </message>
    <message>
        <source>Не удалось создать каталог %1: %2</source>
        <translation>Could not create the catalogue %1: %2</translation>
    </message>
    <message>
        <source>чтение поля %1</source>
        <translation>reading the field %1</translation>
    </message>
    <message>
        <source>запись поля %1</source>
        <translation>writing the field %1</translation>
    </message>
    <message>
        <source>Каталог %1 занят другой программой; повторите действие позже.</source>
        <translation>The catalogue %1 is in use by another program; try again later.</translation>
    </message>
    <message>
        <source>В каталог %1 нельзя писать.</source>
        <translation>The catalogue %1 cannot be written to.</translation>
    </message>
    <message>
        <source>Каталог %1 повреждён.</source>
        <translation>The catalogue %1 is damaged.</translation>
    </message>
    <message>
        <source>На диске не хватило места для каталога %1.</source>
        <translation>The disk ran out of room for the catalogue %1.</translation>
    </message>
    <message>
        <source>Не удалось прочитать или записать каталог %1.</source>
        <translation>The catalogue %1 could not be read or written.</translation>
    </message>
    <message>
        <source>Изменение не подходит к правилам каталога %1.</source>
        <translation>The change does not fit the rules of the catalogue %1.</translation>
    </message>
    <message>
        <source>Работа с каталогом %1 прервана.</source>
        <translation>The work on the catalogue %1 was interrupted.</translation>
    </message>
    <message>
        <source>Для работы с каталогом %1 не хватило памяти.</source>
        <translation>There was not enough memory to work on the catalogue %1.</translation>
    </message>
    <message>
        <source>Каталог %1 не выполнил запрос.</source>
        <translation>The catalogue %1 could not carry out the request.</translation>
    </message>
    <message>
        <source>файл не открывается</source>
        <translation>the file cannot be opened</translation>
    </message>
    <message>
        <source>%1: можно выполнить только один запрос за раз</source>
        <translation>%1: only one statement can be run at a time</translation>
    </message>
    <message>
        <source>%1: пустой запрос</source>
        <translation>%1: the statement is empty</translation>
    </message>
    <message>
        <source>Каталог %1 открыт только для чтения: %2, поэтому изменения невозможны.</source>
        <translation>The catalogue %1 is open for reading only: %2, so nothing in it can be changed.</translation>
    </message>
    <message>
        <source>в него или в его папку нельзя писать</source>
        <translation>neither it nor its folder can be written to</translation>
    </message>
</context>
<context>
    <name>EntryWriter</name>
    <message>
        <source>в имени есть «..»</source>
        <translation>the name holds «..»</translation>
    </message>
    <message>
        <source>в имени есть нулевой байт</source>
        <translation>the name holds a null byte</translation>
    </message>
    <message>
        <source>на месте каталога ссылка или файл</source>
        <translation>a link or a file stands where a folder belongs</translation>
    </message>
    <message>
        <source>на месте файла ссылка, каталог или особый файл</source>
        <translation>a link, a folder or a special file stands where the file belongs</translation>
    </message>
    <message>
        <source>имя слишком длинное</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>имя не называет файл</source>
        <translation>the name does not name a file</translation>
    </message>
    <message>
        <source>Файл [%1] пропущен: %2</source>
        <translation>File [%1] skipped: %2</translation>
    </message>
    <message>
        <source>Файл [%1] не записан: %2</source>
        <translation>File [%1] not written: %2</translation>
    </message>
    <message>
        <source>Файл [%1] не записан, пакет не прочитан: %2</source>
        <translation>File [%1] not written, the package could not be read: %2</translation>
    </message>
</context>
<context>
    <name>FileIo</name>
    <message>
        <source>на диске нет места</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>файл больше допустимого размера</source>
        <translation>the file is larger than allowed</translation>
    </message>
    <message>
        <source>ошибка ввода-вывода</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>дисковая квота исчерпана</source>
        <translation>the disk quota is used up</translation>
    </message>
    <message>
        <source>нет прав доступа</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>операция не разрешена</source>
        <translation>operation not permitted</translation>
    </message>
    <message>
        <source>файловая система только для чтения</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>нет такого файла или каталога</source>
        <translation>no such file or folder</translation>
    </message>
    <message>
        <source>это не каталог</source>
        <translation>it is not a folder</translation>
    </message>
    <message>
        <source>это каталог</source>
        <translation>it is a folder</translation>
    </message>
    <message>
        <source>символическая ссылка или петля ссылок</source>
        <translation>a symbolic link or a loop of links</translation>
    </message>
    <message>
        <source>имя слишком длинное</source>
        <translation>the name is too long</translation>
    </message>
    <message>
        <source>файл уже существует</source>
        <translation>the file already exists</translation>
    </message>
    <message>
        <source>открыто слишком много файлов</source>
        <translation>too many open files</translation>
    </message>
    <message>
        <source>не хватает памяти</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>недопустимое имя или значение</source>
        <translation>invalid name or value</translation>
    </message>
    <message>
        <source>имя недопустимо для этой файловой системы</source>
        <translation>the name is not valid on this file system</translation>
    </message>
    <message>
        <source>файл занят</source>
        <translation>the file is busy</translation>
    </message>
    <message>
        <source>системная ошибка %1</source>
        <translation>system error %1</translation>
    </message>
</context>
<context>
    <name>FilePackage</name>
    <message>
        <source>Пакет не записан: %1</source>
        <translation>The package was not written: %1</translation>
    </message>
    <message>
        <source>Файл не помещается в пакет (2 ГиБ или больше): %1</source>
        <translation>The file does not fit in a package (2 GiB or larger): %1</translation>
    </message>
    <message>
        <source>Имя не помещается в пакет (2 ГиБ или больше)</source>
        <translation>The name does not fit in a package (2 GiB or larger)</translation>
    </message>
    <message>
        <source>Списки имён и путей пакета различаются по длине</source>
        <translation>The package’s lists of names and paths differ in length</translation>
    </message>
    <message>
        <source>Слишком много файлов для одного пакета</source>
        <translation>Too many files for one package</translation>
    </message>
</context>
<context>
    <name>Integrity</name>
    <message>
        <source>Каталог %1 открыт другой программой; закройте её и повторите восстановление</source>
        <translation>The catalogue %1 is open in another program; close that program and restore again</translation>
    </message>
    <message>
        <source>Каталог не восстановлен</source>
        <translation>The catalogue was not restored</translation>
    </message>
    <message>
        <source>Каталог не восстановлен: резервная копия %1 не прошла проверку (%2)</source>
        <translation>The catalogue was not restored: the backup %1 failed the check (%2)</translation>
    </message>
</context>
<context>
    <name>OpenedCopies</name>
    <message>
        <source>Не удалось создать папку %1: %2</source>
        <translation>Could not create the folder %1: %2</translation>
    </message>
</context>
<context>
    <name>PackageReader</name>
    <message>
        <source>Метод: [%1]</source>
        <translation>Method: [%1]</translation>
    </message>
    <message>
        <source>Версия метода: [%1]</source>
        <translation>Method version: [%1]</translation>
    </message>
    <message>
        <source>Количество файлов в пакете: [%1]</source>
        <translation>Number of files in the package: [%1]</translation>
    </message>
    <message>
        <source>Файлы в пакете: </source>
        <translation>Files in the package: </translation>
    </message>
    <message>
        <source>Пакет повреждён в заголовке: файлы не прочитаны</source>
        <translation>The package is damaged in its header: no files were read</translation>
    </message>
    <message>
        <source>Пакет повреждён после файла %1: остальные файлы не прочитаны</source>
        <translation>The package is damaged after file %1: the remaining files were not read</translation>
    </message>
    <message>
        <source>Пакет повреждён в первом файле: файлы не прочитаны</source>
        <translation>The package is damaged in its first file: no files were read</translation>
    </message>
    <message>
        <source>Пакет повреждён до первого файла: файлы не прочитаны</source>
        <translation>The package is damaged before its first file: no files were read</translation>
    </message>
    <message>
        <source>Пакет не прочитан до конца: %1; файлы после этого места не прочитаны</source>
        <translation>The package could not be read to the end: %1; the files past this point were not read</translation>
    </message>
</context>
<context>
    <name>PackageStore</name>
    <message>
        <source>файл короче пакета</source>
        <translation>the file is shorter than the package</translation>
    </message>
    <message>
        <source>Пакет не прочитан из временного файла: %1</source>
        <translation>The package could not be read from its temporary file: %1</translation>
    </message>
    <message>
        <source>Не удалось создать файл %1: %2</source>
        <translation>Could not create the file %1: %2</translation>
    </message>
    <message>
        <source>запись пакета</source>
        <translation>writing the package</translation>
    </message>
    <message>
        <source>Файлы статьи изменились в другой копии программы, пока к ним добавляли новые, поэтому новые файлы не записаны. Отбросьте изменения и добавьте файлы заново.</source>
        <translation>The article&apos;s files were changed in another copy of the program while new ones were being added to them, so the new files were not stored. Discard the changes and add the files again.</translation>
    </message>
    <message>
        <source>чтение пакета</source>
        <translation>reading the package</translation>
    </message>
</context>
<context>
    <name>PendingPackage</name>
    <message>
        <source>Не удалось создать временный файл пакета в папке %1: %2</source>
        <translation>Could not create a temporary package file in the folder %1: %2</translation>
    </message>
</context>
<context>
    <name>Prompts</name>
    <message>
        <source>Ещё строк: %1 — все строки в подробностях.</source>
        <translation>%1 more lines — see the details for all of them.</translation>
    </message>
</context>
<context>
    <name>Query</name>
    <message>
        <source>%1: значение поля %2 занимает %3 байт, а база данных принимает не больше %4 байт</source>
        <translation>%1: the value of the field %2 takes %3 bytes, and the database accepts at most %4 bytes</translation>
    </message>
</context>
<context>
    <name>RowWriter</name>
    <message>
        <source>%1: запись %2 таблицы %3 изменена другой программой после того, как была прочитана</source>
        <translation>%1: record %2 of the table %3 was changed by another program after it was read</translation>
    </message>
    <message>
        <source>%1: запись %2 таблицы %3 удалена другой программой</source>
        <translation>%1: record %2 of the table %3 was deleted by another program</translation>
    </message>
    <message>
        <source>%1: строки этого запроса нельзя изменить</source>
        <translation>%1: the rows of this query cannot be changed</translation>
    </message>
</context>
<context>
    <name>SaveArticle</name>
    <message>
        <source>Копируем файлы в: [%1]</source>
        <translation>Copying the files to: [%1]</translation>
    </message>
    <message>
        <source>Копируем статью в: [%1]</source>
        <translation>Copying the article to: [%1]</translation>
    </message>
    <message>
        <source>Сохранение остановлено: остальные файлы не записаны</source>
        <translation>Saving stopped: the remaining files were not written</translation>
    </message>
    <message>
        <source>Название статьи длиннее, чем может быть имя файла (не больше %1 байт): имена файла и папки сокращены</source>
        <translation>The article title is longer than a file name may be (at most %1 bytes): the names of the file and the folder are shortened</translation>
    </message>
    <message>
        <source>Нет файлов!!!</source>
        <translation>No files!!!</translation>
    </message>
</context>
<context>
    <name>SchemaVersion</name>
    <message>
        <source>Каталог %1 сделан более новой версией Velmora: схема в нём версии %2, а эта Velmora знает схемы до версии %3. Откройте его более новой версией Velmora.</source>
        <translation>The catalogue %1 was made by a newer version of Velmora: its schema is version %2, and this Velmora knows schemas up to version %3. Open it with a newer version of Velmora.</translation>
    </message>
</context>
<context>
    <name>Server</name>
    <message>
        <source>Сервер каталога %1 просит пароль</source>
        <translation>The catalogue server %1 asks for a password</translation>
    </message>
    <message>
        <source>Не удалось подключиться к серверу каталога %1: %2</source>
        <translation>Could not connect to the catalogue server %1: %2</translation>
    </message>
    <message>
        <source>Связь с сервером каталога %1 потеряна, ничего не записано: %2Когда сервер снова будет доступен, повторите действие.</source>
        <translation>The connection to the catalogue server %1 was lost, nothing was written: %2Once the server is back, try again.</translation>
    </message>
    <message>
        <source>%1: значение %2 в таблице %3 изменилось, пока его читали</source>
        <translation>%1: the value of %2 in the table %3 changed while it was being read</translation>
    </message>
    <message>
        <source>%1: значение %2 нельзя записать по частям</source>
        <translation>%1: the value of %2 cannot be written in pieces</translation>
    </message>
    <message>
        <source>%1: не хватило памяти</source>
        <translation>%1: out of memory</translation>
    </message>
    <message>
        <source>Сервер каталога %1 не выполнил запрос.</source>
        <translation>The catalogue server %1 could not carry out the request.</translation>
    </message>
    <message>
        <source>Сервер каталога %1 не хранит в тексте символ с кодом 0 (нулевой байт): текст с ним был бы обрезан, поэтому запрос не выполнен.</source>
        <translation>The catalogue server %1 does not keep the character with code 0 (a zero byte) in a text: a text holding it would be cut, so the request was not carried out.</translation>
    </message>
    <message>
        <source>сервер принимает только чтение</source>
        <translation>the server accepts reading only</translation>
    </message>
    <message>
        <source>роль %1 может только читать его: у неё нет права %2 на последовательность «%3»</source>
        <translation>the role %1 may only read it: it lacks the %2 right on the sequence “%3”</translation>
    </message>
    <message>
        <source>роль %1 может только читать его: у неё нет права %2 на таблицу «%3»</source>
        <translation>the role %1 may only read it: it lacks the %2 right on the table “%3”</translation>
    </message>
    <message>
        <source>сервер не ответил на отмену
</source>
        <translation>the server did not answer the cancel
</translation>
    </message>
    <message>
        <source>Связь с сервером каталога %1 прервалась, когда изменение уже могло быть записано: %2Когда сервер снова будет доступен, посмотрите, сохранилось ли оно.</source>
        <translation>The connection to the catalogue server %1 broke off when the change may already have been written: %2Once the server is back, check whether it was kept.</translation>
    </message>
    <message>
        <source>Сервер каталога %1 ещё не ответил на прежний запрос; повторите действие, когда он ответит.</source>
        <translation>The catalogue server %1 has not yet answered the previous request; try again once it answers.</translation>
    </message>
</context>
<context>
    <name>Sizes</name>
    <message>
        <source>%1 КБ</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 МБ</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>%1 ГБ</source>
        <translation>%1 GB</translation>
    </message>
    <message>
        <source>%1 ТБ</source>
        <translation>%1 TB</translation>
    </message>
    <message>
        <source>%1 байт</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>,</source>
        <comment>decimal separator</comment>
        <translation>.</translation>
    </message>
</context>
<context>
    <name>SqliteFile</name>
    <message>
        <source>сжать</source>
        <translation>compact</translation>
    </message>
    <message>
        <source>проверить</source>
        <translation>check</translation>
    </message>
    <message>
        <source>файл занят другой программой</source>
        <translation>the file is in use by another program</translation>
    </message>
    <message>
        <source>это не база данных</source>
        <translation>it is not a database</translation>
    </message>
    <message>
        <source>файл повреждён</source>
        <translation>the file is damaged</translation>
    </message>
    <message>
        <source>на диске нет места</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>файл не открывается%1</source>
        <translation>the file cannot be opened%1</translation>
    </message>
    <message>
        <source>файл доступен только для чтения</source>
        <translation>the file is read-only</translation>
    </message>
    <message>
        <source>нет прав%1</source>
        <translation>permission denied%1</translation>
    </message>
    <message>
        <source>ошибка чтения или записи%1</source>
        <translation>read or write error%1</translation>
    </message>
    <message>
        <source>работа прервана</source>
        <translation>the work was interrupted</translation>
    </message>
    <message>
        <source>не хватило памяти</source>
        <translation>out of memory</translation>
    </message>
    <message>
        <source>ошибка SQLite: %1</source>
        <translation>SQLite error: %1</translation>
    </message>
    <message>
        <source>Не удалось скопировать %1 в %2</source>
        <translation>Could not copy %1 to %2</translation>
    </message>
    <message>
        <source>записать</source>
        <translation>write</translation>
    </message>
    <message>
        <source>открыть</source>
        <translation>open</translation>
    </message>
    <message>
        <source>Файл %1 не найден</source>
        <translation>The file %1 was not found</translation>
    </message>
    <message>
        <source>%1 — не файл</source>
        <translation>%1 is not a file</translation>
    </message>
    <message>
        <source>Файл %1 уже существует</source>
        <translation>The file %1 already exists</translation>
    </message>
    <message>
        <source>прочитать</source>
        <translation>read</translation>
    </message>
    <message>
        <source>Не удалось %1 %2</source>
        <translation>Could not %1 %2</translation>
    </message>
    <message>
        <source>«%1»</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>%1: в папке %2 свободно %3, а нужно %4.</source>
        <translation>%1: the folder %2 has %3 free, but %4 is needed.</translation>
    </message>
    <message>
        <source>Не удалось переименовать %1 в %2: %3</source>
        <translation>Could not rename %1 to %2: %3</translation>
    </message>
    <message>
        <source>%1: в папке %2 свободно %3, а нужно %4 и ещё %5, которые Velmora всегда оставляет свободными.</source>
        <translation>%1: the folder %2 has %3 free, but %4 is needed and another %5 that Velmora always leaves free.</translation>
    </message>
    <message>
        <source>Не удалось создать папку %1: %2</source>
        <translation>Could not create the folder %1: %2</translation>
    </message>
    <message>
        <source>Не удалось записать каталог %1: %2</source>
        <translation>Could not write the catalogue %1: %2</translation>
    </message>
    <message>
        <source>Не удалось обновить копию %1: %2</source>
        <translation>Could not update the copy %1: %2</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>О программе</source>
        <translation>About</translation>
    </message>
    <message>
        <source>Статьи</source>
        <translation>Articles</translation>
    </message>
    <message>
        <source>Название статьи</source>
        <translation>Article title</translation>
    </message>
    <message>
        <source>Добавить статью</source>
        <translation>Add article</translation>
    </message>
    <message>
        <source>Удалить статью</source>
        <translation>Delete article</translation>
    </message>
    <message>
        <source>Изменить статью</source>
        <translation>Edit article</translation>
    </message>
    <message>
        <source>изменить статью</source>
        <translation>Edit the article</translation>
    </message>
    <message>
        <source>Посмотреть статью</source>
        <translation>View article</translation>
    </message>
    <message>
        <source>Рассмотреть статью</source>
        <translation>View the article</translation>
    </message>
    <message>
        <source>Поиск</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>Найти</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>В названиях статей</source>
        <translation>In article titles</translation>
    </message>
    <message>
        <source>В содержании статей</source>
        <translation>In article texts</translation>
    </message>
    <message>
        <source>Корзина</source>
        <translation>Recycle bin</translation>
    </message>
    <message>
        <source>Восстановить статью</source>
        <translation>Restore article</translation>
    </message>
    <message>
        <source>Каталог статей %1 не найден в папке
%2

Создать пустой каталог?</source>
        <translation>The article catalogue %1 was not found in the folder
%2

Create an empty catalogue?</translation>
    </message>
    <message>
        <source>Каталог %1 повреждён:
%2</source>
        <translation>The catalogue %1 is damaged:
%2</translation>
    </message>
    <message>
        <source>Исправной резервной копии нет.</source>
        <translation>There is no sound backup.</translation>
    </message>
    <message>
        <source>Восстановить его из резервной копии %1? Повреждённый файл останется рядом под другим именем.</source>
        <translation>Restore it from the backup %1? The damaged file will be kept beside it under another name.</translation>
    </message>
    <message>
        <source>Каталог восстановлен из резервной копии. Повреждённый файл сохранён как %1.</source>
        <translation>The catalogue was restored from the backup. The damaged file was kept as %1.</translation>
    </message>
    <message>
        <source>Вы уверены что хотите удалить статью [%1) %2]</source>
        <translation>Are you sure you want to delete the article [%1) %2]</translation>
    </message>
    <message>
        <source>Вы уверены что хотите восстановить статью [%1) %2]</source>
        <translation>Are you sure you want to restore the article [%1) %2]</translation>
    </message>
    <message>
        <source>Расматрение статьи</source>
        <translation>Viewing the article</translation>
    </message>
    <message>
        <source>Все вопросоы и предложения присылать на ящик %1</source>
        <translation>Send all questions and suggestions to %1</translation>
    </message>
    <message>
        <source>Пароль для сервера каталога %1:</source>
        <translation>Password for the catalogue server %1:</translation>
    </message>
    <message>
        <source>В базе данных %1 нет каталога статей.

Создать в ней пустой каталог?</source>
        <translation>The database %1 holds no article catalogue.

Create an empty catalogue in it?</translation>
    </message>
    <message>
        <source>

База данных создана с LC_CTYPE=C: индекс поиска знает в ней только латинские буквы, и поиск слов других алфавитов будет читать каждую статью. Быстрым такой поиск будет в базе, созданной с LC_CTYPE=C.UTF-8.</source>
        <translation>

The database was created with LC_CTYPE=C: its search index knows Latin letters alone, and a search for words of other alphabets will read every article. Such a search is quick in a database created with LC_CTYPE=C.UTF-8.</translation>
    </message>
    <message>
        <source>Velmora, версия %1</source>
        <translation>Velmora, version %1</translation>
    </message>
    <message>
        <source>Ваш каталог статей создан в файле %1</source>
        <translation>Your catalogue of articles was created in the file %1</translation>
    </message>
    <message>
        <source>В каталоге ещё нет статей. Чтобы добавить статью, нажмите «Добавить статью» или Ctrl+N.</source>
        <translation>The catalogue has no articles yet. To add one, click “Add article” or press Ctrl+N.</translation>
    </message>
    <message>
        <source>Каталог открыт только для чтения: статью можно посмотреть, но не изменить.</source>
        <translation>The catalogue is open for reading only: the article can be viewed but not changed.</translation>
    </message>
    <message>
        <source>Ничего не найдено.</source>
        <translation>Nothing found.</translation>
    </message>
    <message>
        <source>Каталог %1 сделан прежней версией Velmora (схема версии %2). Эта Velmora может обновить его до версии %3: одной транзакцией добавить недостающие таблицы и дать на них ролям те же права, что на статьи. Прежние версии Velmora смогут работать с ним и после этого.

Обновить каталог? Без обновления он откроется как есть.</source>
        <translation>The catalogue %1 was made by an earlier version of Velmora (schema version %2). This Velmora can upgrade it to version %3: add the tables it lacks in one transaction and give the roles the same rights on them as on the articles. Earlier versions of Velmora can still work with it afterwards.

Upgrade the catalogue? Without the upgrade it opens as it is.</translation>
    </message>
    <message>
        <source>Обновление каталога %1</source>
        <translation>Upgrading the catalogue %1</translation>
    </message>
    <message>
        <source>Каталог %1 обновлён до схемы версии %2. Копия каталога, каким он был до обновления: %3.</source>
        <translation>The catalogue %1 was upgraded to schema version %2. A copy of the catalogue as it was before the upgrade: %3.</translation>
    </message>
    <message>
        <source>обновление отменено.</source>
        <translation>the upgrade was cancelled.</translation>
    </message>
    <message>
        <source>Каталог %1 не обновлён до схемы версии %2: %3

Он открыт как есть; обновить его Velmora попробует снова при следующем открытии.</source>
        <translation>The catalogue %1 was not upgraded to schema version %2: %3

It is open as it is; Velmora will try to upgrade it again the next time it opens it.</translation>
    </message>
    <message>
        <source>Каталог %1 открыт только для чтения: %2.

Статьи можно смотреть, искать и сохранять на диск, но изменить их здесь нельзя.</source>
        <translation>The catalogue %1 is open for reading only: %2.

Articles can be viewed, searched and saved to disk, but not changed here.</translation>
    </message>
    <message>
        <source>В базе данных %1 нет каталога статей, а создать его нельзя: %2.

Попросите администратора сервера исправить это или создать каталог.</source>
        <translation>The database %1 holds no article catalogue, and one cannot be created in it: %2.

Ask the server’s administrator to put this right or to create the catalogue.</translation>
    </message>
    <message>
        <source>Идёт поиск, найдено статей: %1. Esc остановит поиск.</source>
        <translation>Searching, articles found: %1. Press Esc to stop the search.</translation>
    </message>
    <message>
        <source>Поиск остановлен, найдено статей: %1.</source>
        <translation>Search stopped, articles found: %1.</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>Изменение(редактирование статьи)</source>
        <translation>Editing the article</translation>
    </message>
    <message>
        <source>Название статьи</source>
        <translation>Article title</translation>
    </message>
    <message>
        <source>Содержание статьи</source>
        <translation>Article text</translation>
    </message>
    <message>
        <source>Шрифт</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>Фон</source>
        <translation>Background</translation>
    </message>
    <message>
        <source>Найти</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>Прикрепить файлы к статье</source>
        <translation>Attach files to the article</translation>
    </message>
    <message>
        <source>Сохранить файлы прикрепленные к статье на диск</source>
        <translation>Save the files attached to the article to disk</translation>
    </message>
    <message>
        <source>Прикрепленные файлы:</source>
        <translation>Attached files:</translation>
    </message>
    <message>
        <source>Засунуть В базу</source>
        <translation>Put into the database</translation>
    </message>
    <message>
        <source>Вытащить ИЗ базы</source>
        <translation>Take out of the database</translation>
    </message>
    <message>
        <source>Рассмотрение статьи</source>
        <translation>Viewing the article</translation>
    </message>
    <message>
        <source>Засунуть в базу</source>
        <translation>Put into the database</translation>
    </message>
    <message>
        <source>Вытащить из базы</source>
        <translation>Take out of the database</translation>
    </message>
    <message>
        <source>Не найдено!!!</source>
        <translation>Not found!!!</translation>
    </message>
    <message>
        <source>Запись статьи</source>
        <translation>Saving the article</translation>
    </message>
    <message>
        <source>Статью «%1» удалили насовсем в другой копии программы, пока вы её правили.

Сохранить ваш текст как новую статью?</source>
        <translation>The article “%1” was deleted for good in another copy of the program while you were editing it.

Save your text as a new article?</translation>
    </message>
    <message>
        <source>Сохранить как новую статью</source>
        <translation>Save as a new article</translation>
    </message>
    <message>
        <source>Отбросить мой текст</source>
        <translation>Discard my text</translation>
    </message>
    <message>
        <source>Продолжить правку</source>
        <translation>Go on editing</translation>
    </message>
    <message>
        <source>Записать мою версию</source>
        <translation>Write my version</translation>
    </message>
    <message>
        <source>Показать сохранённую версию</source>
        <translation>Show the saved version</translation>
    </message>
    <message>
        <source>Отбросить изменения</source>
        <translation>Discard changes</translation>
    </message>
    <message>
        <source>Статья не записана. Закройте окно ещё раз, чтобы повторить запись, или отбросьте изменения.</source>
        <translation>The article was not saved. Close the window again to retry, or discard the changes.</translation>
    </message>
    <message>
        <source>Статью «%1» изменили в другой копии программы, пока вы её правили.

Записать вашу версию поверх той? Если показать сохранённую версию, ваша будет скопирована в буфер обмена.</source>
        <translation>The article “%1” was changed in another copy of the program while you were editing it.

Write your version over that one? If you show the saved version, yours is copied to the clipboard.</translation>
    </message>
    <message>
        <source>Ваша версия скопирована в буфер обмена: вставьте её (Ctrl+V), если она нужна.</source>
        <translation>Your version was copied to the clipboard: paste it (Ctrl+V) if you need it.</translation>
    </message>
</context>
<context>
    <name>TForm3</name>
    <message>
        <source>Не войдёт в пакет (файл открытого каталога): %1</source>
        <translation>Left out of the package (a file of the open catalogue): %1</translation>
    </message>
    <message>
        <source>Файл %1 нельзя прикрепить: его размер 2 ГБ или больше, а в пакете размер файла записывается числом, которое больше не вмещает.</source>
        <translation>The file %1 cannot be attached: it is 2 GB or larger, and a package stores a file&apos;s size as a number that cannot hold more.</translation>
    </message>
    <message>
        <source>Список загружаемых фалов</source>
        <translation>List of files to load</translation>
    </message>
    <message>
        <source>Добавить файл(ы)</source>
        <translation>Add file(s)</translation>
    </message>
    <message>
        <source>Добавить директорию</source>
        <translation>Add directory</translation>
    </message>
    <message>
        <source>Удалить</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Будет храниться пакет в базе вот так</source>
        <translation>The package will be stored in the database like this</translation>
    </message>
    <message>
        <source>Всего: </source>
        <translation>Total: </translation>
    </message>
    <message>
        <source>Готово</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Засунуть В базу</source>
        <translation>Put into the database</translation>
    </message>
    <message>
        <source>Вы уверены что хотите заменить файлы уже прикрепленные к этой статье [%1) %1] ???</source>
        <translation>Are you sure you want to replace the files already attached to this article [%1) %1] ???</translation>
    </message>
</context>
<context>
    <name>TForm4</name>
    <message>
        <source>Добавить эту директорию</source>
        <translation>Add this directory</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Указать директорию</source>
        <translation>Choose a directory</translation>
    </message>
</context>
<context>
    <name>TForm5</name>
    <message>
        <source>Выбрать эту директорию</source>
        <translation>Choose this directory</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Указать директорию</source>
        <translation>Choose a directory</translation>
    </message>
</context>
<context>
    <name>WorkDialog</name>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Файлов: %1 из %2</source>
        <translation>Files: %1 of %2</translation>
    </message>
    <message>
        <source>%1 из %2</source>
        <comment>bytes done of all</comment>
        <translation>%1 of %2</translation>
    </message>
    <message>
        <source>Ожидание ответа сервера каталога %1…</source>
        <translation>Waiting for the catalogue server %1…</translation>
    </message>
</context>
<context>
    <name>velmora::article::FindDialog</name>
    <message>
        <source>Найти</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>&amp;Образец:</source>
        <translation>Fi&amp;nd what:</translation>
    </message>
    <message>
        <source>Найти &amp;далее</source>
        <translation>&amp;Find Next</translation>
    </message>
</context>
<context>
    <name>velmora::catalogue::AttachedFiles</name>
    <message>
        <source>У файла «%1» в статье нет данных: его не удалось прочитать, когда его прикрепляли.</source>
        <translation>The file “%1” has no data in the article: it could not be read when it was attached.</translation>
    </message>
    <message>
        <source>Файл «%1» пуст: в статье нет его данных.</source>
        <translation>The file “%1” is empty: the article holds no data of it.</translation>
    </message>
    <message>
        <source>Открыть</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>Сохранить как…</source>
        <translation>Save As…</translation>
    </message>
    <message>
        <source>Файл «%1»</source>
        <translation>File “%1”</translation>
    </message>
    <message>
        <source>Файла «%1» в пакете статьи нет: пакет короче списка или повреждён.</source>
        <translation>The file “%1” is not in the article&apos;s package: the package is shorter than the list or damaged.</translation>
    </message>
    <message>
        <source>Не нашлось программы, которая открывает файл «%1».</source>
        <translation>No program was found that opens the file “%1”.</translation>
    </message>
    <message>
        <source>Файл «%1» уже есть.

Заменить его?</source>
        <translation>The file “%1” already exists.

Replace it?</translation>
    </message>
    <message>
        <source>Папки «%1» нет.</source>
        <translation>The folder “%1” does not exist.</translation>
    </message>
    <message>
        <source>Файла нет в пакете статьи</source>
        <translation>The file is not in the article&apos;s package</translation>
    </message>
    <message>
        <source>В пакете: %1</source>
        <translation>In the package: %1</translation>
    </message>
    <message>
        <source>Размер: %1</source>
        <translation>Size: %1</translation>
    </message>
    <message>
        <source>Убрать из статьи</source>
        <translation>Remove from the Article</translation>
    </message>
    <message>
        <source>Добавить файлы…</source>
        <translation>Add Files…</translation>
    </message>
    <message>
        <source>Пакет статьи повреждён или не сходится со списком её файлов, поэтому файлы в нём не изменить. Прикрепите файлы заново кнопкой «Засунуть В базу».</source>
        <translation>The article&apos;s package is damaged or does not match the list of its files, so its files cannot be changed. Attach the files again with “Put into the database”.</translation>
    </message>
    <message>
        <source>Добавление файлов</source>
        <translation>Adding files</translation>
    </message>
    <message>
        <source>Убрать файл «%1» из статьи?</source>
        <translation>Remove the file “%1” from the article?</translation>
    </message>
    <message>
        <source>Файл «%1» изменён в своей программе.

Положить изменённый файл в статью вместо прежнего?</source>
        <translation>The file “%1” was changed in its program.

Put the changed file into the article in place of the earlier one?</translation>
    </message>
</context>
<context>
    <name>velmora::ui::DBGrid</name>
    <message>
        <source>Не удалось прочитать список до конца:
%1</source>
        <translation>The list could not be read to the end:
%1</translation>
    </message>
</context>
</TS>
