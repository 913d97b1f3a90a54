// velmora-catalogue: lists, shows, exports, checks, backs up, compacts and copies a Velmora
// catalogue outside the program.
#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "access/Import.h"
#include "platform/engine/EngineError.h"
#include "platform/engine/FileCare.h"
#include "tools/velmora-catalogue/Articles.h"
#include "tools/velmora-catalogue/Commands.h"
#include "version/VersionText.h"

namespace {

using velmora::tool::Options;

// Printed to standard output by --help. The help test searches this text for command synopses such
// as "show НОМЕР", so rewording a synopsis means changing the test with it.
constexpr std::string_view kUsage =
    "Использование: velmora-catalogue [ПАРАМЕТРЫ] КОМАНДА [АРГУМЕНТЫ]\n"
    "\n"
    "Работает с каталогом статей Velmora, в том числе пока он открыт в программе.\n"
    "\n"
    "Параметры:\n"
    "  -c, --catalogue КАТАЛОГ\n"
    "                         файл каталога (по умолчанию items.mdb в текущей папке)\n"
    "                         или база данных на сервере PostgreSQL\n"
    "                         (postgresql://сервер/база или service=ИМЯ)\n"
    "  -w, --wait СЕКУНДЫ     сколько ждать, пока другая программа пишет в каталог\n"
    "                         (по умолчанию 5)\n"
    "  -h, --help             эта справка\n"
    "  -V, --version          версия\n"
    "\n"
    "Команды:\n"
    "  list [--bin]           номер и название каждой статьи (с --bin — из корзины),\n"
    "                         по одной в строке\n"
    "  show НОМЕР             текст статьи\n"
    "  export НОМЕР ПАПКА     записывает в ПАПКУ то же, что окно сохранения статьи на диск:\n"
    "                         Статья_<название>.txt и папку Статья_<название>\n"
    "                         с прикреплёнными файлами, и печатает тот же отчёт\n"
    "  export НОМЕР ПАПКА ИМЯ...\n"
    "                         то же, но в папку Статья_<название> — только названные\n"
    "                         файлы (имя — строка списка прикреплённых файлов, '/'\n"
    "                         вместо '\\' тоже годится); имя, которому не отвечает\n"
    "                         ни один файл, — ошибка, и тогда не пишется ничего\n"
    "  cat НОМЕР ИМЯ          выводит названный прикреплённый файл в стандартный вывод\n"
    "  export-all ПАПКА       так же каждую статью (кроме корзины), каждую в свою\n"
    "                         папку ПАПКА/<номер>; у статьи без файлов — только\n"
    "                         текстовый файл; в конце — строка итога\n"
    "  check                  проверяет файл каталога и печатает найденные повреждения\n"
    "  backup ФАЙЛ            записывает проверенную копию файла каталога в новый ФАЙЛ\n"
    "  backup                 делает резервную копию в папке копий, как Velmora при\n"
    "                         запуске, по настройкам (см. backups)\n"
    "  backups [--on | --off] [--folder ПАПКА] [--keep СЛОТЫ]\n"
    "                         показывает настройки резервных копий и копии каталога;\n"
    "                         с параметрами — сначала меняет настройки: --off\n"
    "                         выключает копии, --on включает, --folder задаёт папку\n"
    "                         (абсолютную или относительно папки каталога), --keep —\n"
    "                         какие копии хранить (daily, weekly, monthly через\n"
    "                         запятую)\n"
    "  compact                возвращает системе свободное место файла каталога\n"
    "  import-access [--codepage КОДИРОВКА] ФАЙЛ [КАТАЛОГ]\n"
    "                         переносит статьи из файла Microsoft Access (items.mdb\n"
    "                         прежней версии для Windows) в КАТАЛОГ (по умолчанию —\n"
    "                         каталог из --catalogue); нет каталога — создаёт его.\n"
    "                         Имена файлов в пакетах переводятся из КОДИРОВКИ\n"
    "                         (по умолчанию CP1251) в UTF-8. Переносится всё или\n"
    "                         ничего; в конце печатается отчёт\n"
    "  copy ИСТОЧНИК ЦЕЛЬ     копирует все статьи каталога ИСТОЧНИК (и корзину) с их\n"
    "                         номерами и пакетами в новый каталог ЦЕЛЬ. Каталог —\n"
    "                         файл или база данных на сервере PostgreSQL\n"
    "                         (postgresql://сервер/база или service=ИМЯ). ЦЕЛЬ —\n"
    "                         файл, которого ещё нет, или база данных без каталога.\n"
    "                         Копируется всё или ничего\n"
    "\n"
    "Код выхода: 0 — готово, 1 — не сделано или сделано не всё (причина в stderr),\n"
    "2 — неверный вызов.\n";

// One day, 86400 seconds. In milliseconds that is 86,400,000, which fits an int of 32 bits, so the
// bound keeps the narrowing cast in Run in range.
constexpr int kMaxWaitSeconds = 24 * 60 * 60;

// A wrong call: said on standard error with a pointer to the help, status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes by length, so the view needs no terminating zero.
void Print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// Accepts a whole decimal number from 0 up, whatever the locale. from_chars skips no spaces and
// takes no plus sign. It stops at the first foreign character, so "12x" leaves `end` short of the
// text's end and is refused. "-1" parses, and the sign test refuses it. A number too large for 64
// bits sets `error` and gets the same message.
std::int64_t Number(std::string_view text, std::string_view what) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw UsageError(std::string(what) + " — не число: «" + std::string(text) + "»");
  }
  return value;
}

// The value of an option given as "--name VALUE", "--name=VALUE" or "-n VALUE"; advances i.
std::string OptionValue(const std::vector<std::string>& args, std::size_t& i) {
  // With "--wait=5" the value lies in the same word and i stays. With "--wait 5" i moves onto the
  // value, so the caller's own ++i then steps past it. "--catalogue=" yields an empty string, not
  // an error.
  const std::string& arg = args[i];
  if (const auto equals = arg.find('='); arg.starts_with("--") && equals != std::string::npos) {
    return arg.substr(equals + 1);
  }
  // The next word is taken whatever it looks like: in "-c --wait" the catalogue is named "--wait".
  // Just the end of the list counts as a missing value.
  if (i + 1 == args.size()) throw UsageError("у параметра " + arg + " нет значения");
  return args[++i];
}

// The character after the long name must be '=', so "--waiting=5" does not pass for "--wait".
// Options without a short form are asked for with the long name given twice.
bool IsOption(const std::string& arg, std::string_view shortName, std::string_view longName) {
  return arg == shortName || arg == longName ||
         (arg.starts_with(longName) && arg.size() > longName.size() && arg[longName.size()] == '=');
}

// `command` starts with the command's own name, so it must not be empty, and the name is not
// counted. Run ensures this by refusing a call without a command.
void ExpectArguments(const std::vector<std::string>& command, std::size_t count) {
  if (command.size() - 1 != count) {
    throw UsageError("команде " + command[0] + " нужно аргументов: " + std::to_string(count));
  }
}

// import-access [--codepage NAME] SOURCE [CATALOGUE], the option anywhere after the command.
int RunImportAccess(const Options& options, const std::vector<std::string>& command) {
  std::string codePage = velmora::access::kDefaultCodePage;
  std::vector<std::string> files;
  for (std::size_t i = 1; i < command.size(); ++i) {
    if (IsOption(command[i], "--codepage", "--codepage")) {
      codePage = OptionValue(command, i);
    } else if (command[i].starts_with('-') && command[i] != "-") {
      // A lone "-" is not treated as an option and falls through to the file names.
      throw UsageError("у команды import-access нет параметра «" + command[i] + "»");
    } else {
      files.push_back(command[i]);
    }
  }
  if (files.empty() || files.size() > 2) {
    throw UsageError("команде import-access нужен файл Access и, если надо, каталог");
  }
  // With one file named, the articles go to the catalogue of --catalogue, or to its default.
  return velmora::tool::ImportAccess(
      options, files[0], files.size() == 2 ? files[1] : options.catalogue.string(), codePage);
}

// backups [--on | --off] [--folder FOLDER] [--keep SLOTS].
int RunBackups(const Options& options, const std::vector<std::string>& command) {
  velmora::table::SettingsChange change;
  for (std::size_t i = 1; i < command.size(); ++i) {
    const std::string& arg = command[i];
    if (arg == "--on" || arg == "--off") {
      // Repeating the same switch is accepted; just a contradiction is refused. Without either
      // switch `enabled` stays unset, which is how "leave as it is" differs from "off".
      if (change.enabled && *change.enabled != (arg == "--on")) {
        throw UsageError("параметры --on и --off вместе не указываются");
      }
      change.enabled = arg == "--on";
    } else if (IsOption(arg, "--folder", "--folder")) {
      const std::string folder = OptionValue(command, i);
      // Both "--folder=" and an empty following word end here, before any setting is changed.
      if (folder.empty()) throw UsageError("у параметра --folder пустая папка");
      change.folder = folder;
    } else if (IsOption(arg, "--keep", "--keep")) {
      const std::string value = OptionValue(command, i);
      std::vector<std::string> names;
      // Splits at commas and keeps empty pieces. For "weekly,daily" the comma is at 6, giving
      // "weekly"; start becomes 7, no further comma is found, and the rest "daily" is taken up to
      // 12. Because start may equal the size, "daily," gives a last empty name and "" gives one
      // empty name, instead of these passing unnoticed.
      for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        names.push_back(value.substr(start, comma - start));
        start = comma + 1;
      }
      // No result means that the names were not accepted, as for "hourly". It is told apart from a
      // --keep that was not given, since that leaves this line unreached.
      change.keep = velmora::table::SlotsNamed(names);
      if (!change.keep) {
        throw UsageError("параметру --keep нужны daily, weekly или monthly через запятую, а не «" +
                         value + "»");
      }
    } else {
      throw UsageError("у команды backups нет параметра «" + arg + "»");
    }
  }
  return velmora::tool::BackupSettings(options, change);
}

// Matches the name exactly and checks the arguments before it calls the command's function. A
// wrong count or a bad article number therefore ends as a UsageError with status 2 before the
// catalogue is touched.
int RunCommand(const Options& options, const std::vector<std::string>& command) {
  const std::string& name = command[0];
  if (name == "list") {
    if (command.size() > 2 || (command.size() == 2 && command[1] != "--bin")) {
      throw UsageError("команде list можно указать только --bin");
    }
    return velmora::tool::List(options, command.size() == 2);
  }
  if (name == "show") {
    ExpectArguments(command, 1);
    return velmora::tool::Show(options, Number(command[1], "номер статьи"));
  }
  if (name == "export") {
    // Export takes two arguments or more, so the exact check is used just when there are too few.
    // It is then certain to throw, and supplies the usual message with the count 2.
    if (command.size() < 3) ExpectArguments(command, 2);
    // The words after the folder are the wanted file names. With none the list is empty, which
    // asks for the whole article.
    return velmora::tool::Export(options, Number(command[1], "номер статьи"), command[2],
                                 {command.begin() + 3, command.end()});
  }
  if (name == "cat") {
    ExpectArguments(command, 2);
    return velmora::tool::Cat(options, Number(command[1], "номер статьи"), command[2]);
  }
  if (name == "export-all") {
    ExpectArguments(command, 1);
    return velmora::tool::ExportAll(options, command[1]);
  }
  if (name == "check") {
    ExpectArguments(command, 0);
    return velmora::tool::Check(options);
  }
  if (name == "backup") {
    // Without a file name this is the backup kept by the settings; with one it is a single copy to
    // that file.
    if (command.size() == 1) return velmora::tool::KeptBackup(options);
    ExpectArguments(command, 1);
    return velmora::tool::Backup(options, command[1]);
  }
  if (name == "backups") return RunBackups(options, command);
  if (name == "import-access") return RunImportAccess(options, command);
  if (name == "copy") {
    ExpectArguments(command, 2);
    // Copy gets its two addresses from its arguments and no options, so --catalogue and --wait are
    // parsed but have no bearing on it.
    return velmora::tool::Copy(command[1], command[2]);
  }
  if (name == "compact") {
    ExpectArguments(command, 0);
    return velmora::tool::Compact(options);
  }
  throw UsageError("неизвестная команда «" + name + "»");
}

// Reads the tool's options up to the first word without a leading dash; that word is the command,
// and what follows belongs to it. "list -c x" thus hands -c to list, which refuses it. Given
// twice, an option takes its last value.
int Run(const std::vector<std::string>& args) {
  Options options;
  std::size_t i = 0;
  for (; i < args.size() && args[i].starts_with('-'); ++i) {
    const std::string& arg = args[i];
    // Help and version end the run at once, so words after them are not examined and no command is
    // needed.
    if (arg == "-h" || arg == "--help") {
      Print(kUsage);
      return 0;
    }
    if (arg == "-V" || arg == "--version") {
      Print(velmora::VersionText("velmora-catalogue"));
      return 0;
    }
    if (IsOption(arg, "-c", "--catalogue")) {
      options.catalogue = OptionValue(args, i);
    } else if (IsOption(arg, "-w", "--wait")) {
      const std::int64_t seconds = Number(OptionValue(args, i), "время ожидания");
      // Checked while the value still has 64 bits, before the multiplication, so that a huge
      // number can neither overflow there nor be cut by the cast.
      if (seconds > kMaxWaitSeconds) throw UsageError("время ожидания больше суток");
      options.busyTimeoutMs = static_cast<int>(seconds * 1000);
    } else {
      throw UsageError("неизвестный параметр «" + arg + "»");
    }
  }
  // Reached with i at the end both for an empty call and for one that holds options alone.
  if (i == args.size()) throw UsageError("не указана команда");
  return RunCommand(options, {args.begin() + static_cast<std::ptrdiff_t>(i), args.end()});
}

// A server's message may end in a line break of its own.
void Fail(std::string message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // The message goes in as an argument, not as the format, so a percent sign in a file name or a
  // server's text is printed as it is.
  std::fprintf(stderr, "velmora-catalogue: %s\n", message.c_str());
}

}  // namespace

// Turns whatever Run throws into one message and an exit status. The handlers go from the special
// to the general: UsageError is itself a std::exception, and placed after that handler it would
// end with status 1 and no pointer to the help.
int main(int argc, char** argv) {
  // System error texts in the user's language.
  std::setlocale(LC_ALL, "");
  try {
    return Run({argv + 1, argv + argc});
  } catch (const UsageError& error) {
    Fail(std::string(error.what()) + "\nСправка: velmora-catalogue --help");
    return 2;
  } catch (const velmora::db::CatalogueError& error) {
    // Waiting longer helps just when another program holds the catalogue, so the advice about
    // --wait is added for that error code alone.
    const bool busy = velmora::db::IsBusy(error.Code());
    Fail(std::string(error.what()) +
         (busy ? "; дождитесь конца записи или задайте ожидание дольше параметром --wait" : ""));
    return 1;
  } catch (const velmora::db::PasswordNeeded& error) {
    Fail(std::string(error.what()) +
         "; задайте его в файле паролей ~/.pgpass, в файле служб или в переменной PGPASSWORD");
    return 1;
  } catch (const std::exception& error) {
    Fail(error.what());
    return 1;
  }
}
