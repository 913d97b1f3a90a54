/*
 * Turns the INI settings file into backup settings, writes changes back to it, and works out where
 * the file and the backups live. Reading starts from the defaults: LoadSettings hands an existing
 * file to Reader, which overwrites a default only with a value it could take and otherwise leaves
 * a notice. ChangeSettings writes the same keys, but refuses a file it cannot parse. The path
 * functions look nothing up in the settings file; BackupFolder takes the loaded settings as an
 * argument.
 */
#include "table/BackupSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <system_error>

#include "platform/engine/FileCare.h"
#include "platform/text/Message.h"

namespace velmora::table {
namespace fs = std::filesystem;

namespace {

// Indexed by the enum's value: SlotName casts a slot to a position here, and SlotsNamed casts a
// position back to a slot. The order must stay that of BackupSlot.
constexpr std::array<std::string_view, 3> kSlotNames = {"daily", "weekly", "monthly"};
// The order in which SlotsNamed returns slots, whatever order the names came in.
constexpr BackupSlot kSlots[] = {BackupSlot::Daily, BackupSlot::Weekly, BackupSlot::Monthly};

// QSettings takes the part before the slash as the group, so these are the keys under [backups].
const QString kEnabled = QStringLiteral("backups/enabled");
const QString kFolder = QStringLiteral("backups/folder");
const QString kKeep = QStringLiteral("backups/keep");

// A file name is at most 255 bytes; the hash and its dash take 9.
constexpr std::size_t kOwnFolderStemBytes = 255 - 9;

// Strips spaces and tabs at both ends; text of nothing else gives an empty string. " daily\t" has
// its first letter at 1 and its last at 5, so 5 - 1 + 1 = 5 characters are kept.
std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char may hold in non-ASCII text.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

QString ToQString(const fs::path& path) {
  return QString::fromStdString(path.string());
}

// The catalogue's own folder below an absolute backup folder.
std::string OwnFolderName(const fs::path& catalogue) {
  // Resolving links and dots first gives one catalogue the same folder by whichever route it is
  // named. If that fails, the path is hashed as it was given.
  std::error_code error;
  fs::path full = fs::weakly_canonical(catalogue, error);
  if (error) full = catalogue;
  const std::string path = full.string();
  // The whole path goes into the hash, not just the name, so a catalogue moved elsewhere gets a
  // new folder.
  const QByteArray hash = QCryptographicHash::hash(QByteArray(path.data(), qsizetype(path.size())),
                                                   QCryptographicHash::Sha256)
                              .toHex()
                              .left(8);
  std::string stem = catalogue.stem().string();
  if (stem.size() > kOwnFolderStemBytes) {
    // stem[cut] is the first byte to go. If a two-byte letter fills bytes 245 and 246, stem[246]
    // is a continuation byte, cut steps back to 245 and the letter goes whole.
    std::size_t cut = kOwnFolderStemBytes;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  // The hash comes from the uncut path, so long names that agree in their first 246 bytes still
  // get different digits.
  return stem + "-" + hash.toStdString();
}

// "[backups] keep", as the file spells a key of a group.
std::string KeyName(const QString& key) {
  // For "backups/keep" the slash is at 7: left(7) is the group and mid(8) the name. A key outside
  // any group is returned bare.
  const qsizetype slash = key.indexOf(u'/');
  if (slash < 0) return key.toStdString();
  return "[" + key.left(slash).toStdString() + "] " + key.mid(slash + 1).toStdString();
}

// Nothing is returned for a word on neither list, which ReadEnabled turns into a notice instead of
// guessing.
std::optional<bool> Switch(const QString& value) {
  const QString word = value.trimmed().toLower();
  for (const char* yes : {"true", "yes", "on", "1"}) {
    if (word == QLatin1String(yes)) return true;
  }
  for (const char* no : {"false", "no", "off", "0"}) {
    if (word == QLatin1String(no)) return false;
  }
  return std::nullopt;
}

// "~" and "~/…" are the home folder, as in a shell.
fs::path ExpandHome(const std::string& text) {
  // Another user's "~name" is not expanded; it passes through as an ordinary path.
  if (text != "~" && !text.starts_with("~/")) return text;
  const std::string home = UserHome();
  if (home.empty()) return text;
  // Both characters of "~/" are dropped, since joining an absolute right-hand side would discard
  // the home folder.
  return text == "~" ? fs::path(home) : fs::path(home) / text.substr(2);
}

// Serves a single Load. The members of loaded_ begin as the defaults, and each Read… method
// replaces its own only after accepting the value.
class Reader {
 public:
  // The source is set before anything is read, so the result names its file even when parsing
  // fails.
  explicit Reader(const fs::path& file)
      : file_(file), settings_(ToQString(file), QSettings::IniFormat) {
    loaded_.backups.source = file;
  }

  LoadedSettings Load() {
    // After a failed read no key is looked at: a half-parsed file might otherwise change one
    // setting and silently lose another.
    if (settings_.status() != QSettings::NoError) {
      loaded_.notices.push_back(text::Message(
          settings_.status() == QSettings::FormatError
              ? QCoreApplication::translate(
                    "BackupSettings",
                    "Файл настроек %1 не разобран; резервные копии делаются как по умолчанию.")
              : QCoreApplication::translate(
                    "BackupSettings",
                    "Файл настроек %1 не прочитан; резервные копии делаются как по умолчанию."),
          {db::Quoted(file_)}));
      return loaded_;
    }
    // An unknown key, such as a misspelt one, costs only a notice; the known keys are still read
    // below.
    for (const QString& key : settings_.allKeys()) {
      if (key != kEnabled && key != kFolder && key != kKeep) {
        loaded_.notices.push_back(text::Message(
            QCoreApplication::translate(
                "BackupSettings", "В файле настроек %1 неизвестный параметр %2; он не действует."),
            {db::Quoted(file_), KeyName(key)}));
      }
    }
    ReadEnabled();
    ReadFolder();
    ReadKeep();
    return loaded_;
  }

 private:
  // Adds the notice and leaves loaded_.backups untouched, which is what keeps the default in
  // force. The reason arrives untranslated, marked by the caller, and is translated here. Going
  // through a string list lets a value split at commas be shown whole: a,b appears as "a, b".
  void Refuse(const QString& key, const char* why) {
    loaded_.notices.push_back(text::Message(
        QCoreApplication::translate("BackupSettings",
                                    "В файле настроек %1 неверное значение %2 = %3: %4; действует "
                                    "значение по умолчанию."),
        {db::Quoted(file_), key.section(u'/', 1).toStdString(),
         settings_.value(key).toStringList().join(QStringLiteral(", ")).toStdString(),
         QCoreApplication::translate("BackupSettings", why).toStdString()}));
  }

  void ReadEnabled() {
    if (!settings_.contains(kEnabled)) return;
    // Text goes through Switch and a real bool is taken directly. A list, as from "true, false",
    // is neither and is refused.
    const QVariant value = settings_.value(kEnabled);
    // QSettings hands back what this process wrote as it was given.
    const std::optional<bool> enabled =
        value.typeId() == QMetaType::Bool      ? std::optional(value.toBool())
        : value.typeId() == QMetaType::QString ? Switch(value.toString())
                                               : std::nullopt;
    if (enabled) {
      loaded_.backups.enabled = *enabled;
    } else {
      Refuse(kEnabled, QT_TRANSLATE_NOOP("BackupSettings", "нужно true или false"));
    }
  }

  void ReadFolder() {
    if (!settings_.contains(kFolder)) return;
    const QVariant value = settings_.value(kFolder);
    // QSettings reads an unquoted comma as a list.
    if (value.typeId() != QMetaType::QString) {
      Refuse(kFolder, QT_TRANSLATE_NOOP("BackupSettings", "путь с запятой нужно взять в кавычки"));
      return;
    }
    const std::string folder = value.toString().toStdString();
    // Trimming only decides whether the path is blank; the path stored below keeps its spaces.
    if (Trimmed(folder).empty()) {
      Refuse(kFolder, QT_TRANSLATE_NOOP("BackupSettings", "путь пуст"));
      return;
    }
    loaded_.backups.folder = ExpandHome(folder);
  }

  // One unknown name refuses the whole list, so a typing error cannot quietly shorten what is
  // kept. A single name arrives as plain text, and toStringList makes it a list of one.
  void ReadKeep() {
    if (!settings_.contains(kKeep)) return;
    std::vector<std::string> names;
    for (const QString& name : settings_.value(kKeep).toStringList()) {
      names.push_back(name.toStdString());
    }
    if (const auto keep = SlotsNamed(names)) {
      loaded_.backups.keep = *keep;
    } else {
      Refuse(kKeep,
             QT_TRANSLATE_NOOP("BackupSettings", "нужны daily, weekly или monthly, через запятую"));
    }
  }

  // A reference, so the path given to the constructor must outlive the Reader.
  const fs::path& file_;
  QSettings settings_;
  LoadedSettings loaded_;
};

}  // namespace

// The view points into static storage and stays valid after the call.
std::string_view SlotName(BackupSlot slot) {
  return kSlotNames[static_cast<std::size_t>(slot)];
}

std::optional<std::vector<BackupSlot>> SlotsNamed(const std::vector<std::string>& names) {
  // One flag per slot removes repeats and restores slot order: "Weekly", " daily", "weekly" set
  // the flags to true, true, false, giving Daily, Weekly.
  std::vector<bool> named(kSlotNames.size(), false);
  bool any = false;
  for (const std::string& name : names) {
    const std::string word = Lower(Trimmed(name));
    const auto found = std::find(kSlotNames.begin(), kSlotNames.end(), word);
    if (found == kSlotNames.end()) return std::nullopt;
    named[static_cast<std::size_t>(found - kSlotNames.begin())] = true;
    any = true;
  }
  // An empty list of names counts as an error, not as a wish to keep nothing.
  if (!any) return std::nullopt;
  std::vector<BackupSlot> kept;
  for (const BackupSlot slot : kSlots) {
    if (named[static_cast<std::size_t>(slot)]) kept.push_back(slot);
  }
  return kept;
}

bool BackupSettings::Keeps(BackupSlot slot) const {
  return std::find(keep.begin(), keep.end(), slot) != keep.end();
}

fs::path BackupFolder(const fs::path& catalogue, const BackupSettings& settings) {
  // A bare file name has an empty parent path, so the catalogue is made absolute before its folder
  // is taken.
  const fs::path file = fs::absolute(catalogue);
  // For /data/items.mdb, "backups" gives /data/backups, while /mnt/copies gives /mnt/copies/items-
  // followed by the eight digits. Dots are removed by text alone, without following links.
  if (!settings.folder.is_absolute()) {
    return (file.parent_path() / settings.folder).lexically_normal();
  }
  return settings.folder.lexically_normal() / OwnFolderName(file);
}

fs::path SettingsFile(const std::string& xdgConfigHome, const std::string& home) {
  // The XDG rules ignore a relative XDG_CONFIG_HOME.
  fs::path config(xdgConfigHome);
  // An empty path is not absolute either, so an unset variable takes this branch too.
  if (!config.is_absolute()) {
    if (home.empty()) return {};
    config = fs::path(home) / ".config";
  }
  return config / "velmora" / "velmora.conf";
}

fs::path UserSettingsFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A std::string must not be built from a null pointer, so an unset variable is passed as empty.
  return SettingsFile(config == nullptr ? std::string() : std::string(config), UserHome());
}

std::string UserHome() {
  // A login sets HOME; `env -i` or a service may not.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  // The lookup gives null for a user without an entry. The text is copied out because a later
  // lookup may overwrite the record.
  const passwd* user = ::getpwuid(::getuid());
  return user == nullptr || user->pw_dir == nullptr ? std::string() : std::string(user->pw_dir);
}

LoadedSettings LoadSettings(const fs::path& file) {
  std::error_code error;
  // An existence test that fails with an error counts as a missing file. The path is still
  // recorded as the source.
  if (file.empty() || !fs::exists(file, error)) {
    LoadedSettings defaults;
    defaults.backups.source = file;
    return defaults;
  }
  return Reader(file).Load();
}

// Works in a fixed order: make the folder, open and check the file, set the given values, then
// write and check again.
void ChangeSettings(const fs::path& file, const SettingsChange& change) {
  db::CreatePrivateFolder(fs::absolute(file).parent_path());
  QSettings settings(ToQString(file), QSettings::IniFormat);
  // Must come before the first setValue, or a later write could replace the user's file with only
  // the part that was parsed.
  if (settings.status() != QSettings::NoError) {
    throw db::CatalogueError(text::Message(
        QCoreApplication::translate("BackupSettings",
                                    "Файл настроек %1 не разобран или не прочитан; он не "
                                    "перезаписывается: исправьте или удалите его"),
        {db::Quoted(file)}));
  }
  if (change.enabled) settings.setValue(kEnabled, *change.enabled);
  if (change.folder) settings.setValue(kFolder, ToQString(*change.folder));
  if (change.keep) {
    QStringList names;
    for (const BackupSlot slot : *change.keep) {
      // A string_view promises no terminating zero, so its length is passed along.
      names << QString::fromUtf8(SlotName(slot).data(), qsizetype(SlotName(slot).size()));
    }
    settings.setValue(kKeep, names);
  }
  // Forces the write now, so that the status below covers it. Left to the destructor, a failed
  // write would go unreported.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    throw db::CatalogueError(text::Message(
        QCoreApplication::translate("BackupSettings", "Не удалось записать файл настроек %1"),
        {db::Quoted(file)}));
  }
}

}  // namespace velmora::table
