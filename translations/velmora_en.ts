<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Backups</name>
    <message>
        <source>Не удалось создать папку %1: %2</source>
        <translation>Could not create the folder %1: %2</translation>
    </message>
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
        <source>Каталог %1 открыт только для чтения: в него или в его папку нельзя писать, поэтому изменения невозможны.</source>
        <translation>The catalogue %1 is open for reading only: neither it nor its folder can be written to, so nothing in it can be changed.</translation>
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
    <name>Prompts</name>
    <message>
        <source>Ещё строк: %1 — все строки в подробностях.</source>
        <translation>%1 more lines — see the details for all of them.</translation>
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
    <message>
        <source>%1: в папке %2 свободно %3, а нужно %4.</source>
        <translation>%1: the folder %2 has %3 free, but %4 is needed.</translation>
    </message>
    <message>
        <source>Не удалось переименовать %1 в %2: %3</source>
        <translation>Could not rename %1 to %2: %3</translation>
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
        <source>Каталог %1 открыт только для чтения: в него или в его папку нельзя писать.

Статьи можно смотреть, искать и сохранять на диск, но изменить их здесь нельзя.</source>
        <translation>The catalogue %1 is open for reading only: neither it nor its folder can be written to.

Articles can be viewed, searched and saved to disk, but not changed here.</translation>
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
</TS>
