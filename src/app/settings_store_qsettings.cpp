#include "app/persisted_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "platform/files.h"
#include "platform/trace.h"

namespace qv {

namespace {

// Where a key path's values live: the QSettings organisation and application, and the group
// below them (empty for the top level).
struct StoreAddress {
  QString organisation;
  QString application;
  QString group;
};

std::optional<StoreAddress> address_of(const char* key_path) {
  if (!key_path) return std::nullopt;
  const QString path = QString::fromUtf8(key_path);
  if (path.toUtf8().size() > static_cast<qsizetype>(kCfgMaxKeyPathLength)) return std::nullopt;
  QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
  // "Software/<organisation>/<application>" at least; the registry's names are not case
  // sensitive, so neither is the first component here.
  if (parts.size() < 3 || parts[0].compare(QStringLiteral("Software"), Qt::CaseInsensitive) != 0)
    return std::nullopt;
  StoreAddress a;
  a.organisation = parts[1];
  a.application = parts[2];
  a.group = parts.mid(3).join(QLatin1Char('/'));
  return a;
}

// A value name is one key, never a path into subgroups.
bool usable_value_name(const char* name) {
  if (!name || !*name) return false;
  for (const char* p = name; *p; ++p)
    if (*p == '/' || *p == '\\') return false;
  return true;
}

// The user-scope files of a store, the application's first, then the organisation's that
// QSettings reads beside it. QSettings reads them the moment a store is made, with an open()
// that waits for ever on a FIFO, so they are named here without making the store: from the
// name of a store for an organisation that nobody has (QSettings::setPath and the XDG rules
// are QSettings' own this way). Empty when that name does not have the expected form.
QStringList user_files(const StoreAddress& a) {
  const QString probe_organisation = QStringLiteral(".qorvemo-no-such-organisation");
  const QString probe_application = QStringLiteral("probe");
  const QString probe_file = QSettings(QSettings::NativeFormat, QSettings::UserScope,
                                       probe_organisation, probe_application)
                                 .fileName();
  const QString tail = probe_organisation + QLatin1Char('/') + probe_application;
  const qsizetype at = probe_file.lastIndexOf(tail);
  if (at < 0) return {};
  const QString root = probe_file.left(at);
  const QString extension = probe_file.mid(at + tail.size());
  return {root + a.organisation + QLatin1Char('/') + a.application + extension,
          root + a.organisation + extension};
}

// Why the store's files cannot be used: one of them is there and is no regular file (nor a
// link to one). Empty when they can. The files may change after the look; only the user (or
// root) can do that in the user's own configuration directory.
QString store_problem(const StoreAddress& a) {
  for (const QString& file : user_files(a)) {
    const FileKind kind = file_kind(QFile::encodeName(file).toStdString());
    if (kind == FileKind::kMissing || kind == FileKind::kRegular) continue;
    return file + QStringLiteral(" is ") + QString::fromUtf8(file_kind_text(kind).data()) +
           QStringLiteral(", not a regular file");
  }
  return {};
}

// The store, or nullptr when its files cannot be used (store_problem).
std::unique_ptr<QSettings> open_store(const StoreAddress& a) {
  if (!store_problem(a).isEmpty()) return nullptr;
  auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       a.organisation, a.application);
  if (!a.group.isEmpty()) s->beginGroup(a.group);
  return s;
}

// True when a fresh store holds `text` under value_name. A store's status keeps only the
// first problem it met: a file that could not be parsed when the write read it first (a
// FormatError; QSettings writes over it regardless, with what it could read) hides
// whether the write itself succeeded. A fresh store reads the file again -- and retries any
// change still pending for it -- so it sees the file as it now is.
bool value_reads_back(const StoreAddress& a, const char* value_name, const char* text) {
  const auto fresh = open_store(a);
  if (!fresh) return false;
  const QVariant v = fresh->value(QString::fromUtf8(value_name));
  return fresh->status() == QSettings::NoError && v.typeId() == QMetaType::QString &&
         v.toString() == QString::fromUtf8(text);
}

#if !defined(Q_OS_WIN)
constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerOnlyDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Creates the missing directories above the settings file owner-only, and the file itself
// empty and owner-only, so that the PIN is never readable by others, not even for the moment
// between QSettings writing the file and us fixing its mode. QSettings replaces the file
// through a temporary file that takes over the permissions of the existing one.
bool prepare_private_file(const QString& file) {
  QFileInfo info(file);
  const QString dir = info.absolutePath();
  if (!QFileInfo::exists(dir)) {
    // Create from the deepest existing ancestor down, each new level 0700.
    QStringList missing;
    for (QString d = dir; !QFileInfo::exists(d);) {
      missing.prepend(d);
      const QString parent = QFileInfo(d).absolutePath();
      if (parent == d) break;
      d = parent;
    }
    for (const QString& d : missing) {
      if (!QDir().mkdir(d, kOwnerOnlyDir) && !QFileInfo(d).isDir()) return false;
    }
  }
  if (!QFileInfo::exists(file)) {
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) {
      if (!QFileInfo::exists(file)) return false;  // lost a race with another writer: fine
    }
  }
  return true;
}
#endif

}  // namespace

std::optional<std::string> cfg_read_value(const char* key_path, const char* value_name) {
  auto a = address_of(key_path);
  if (!a || !usable_value_name(value_name)) return std::nullopt;
  auto store = open_store(*a);
  if (!store) return std::nullopt;
  const QVariant v = store->value(QString::fromUtf8(value_name));
  // Only text counts: a value kept as a number, a list or binary data is ignored, as the
  // configurator always stores text.
  if (!v.isValid() || v.typeId() != QMetaType::QString) return std::nullopt;
  const QByteArray text = v.toString().toUtf8();
  if (text.size() > static_cast<qsizetype>(kCfgMaxValueLength)) return std::nullopt;
  return std::string(text.constData(), static_cast<size_t>(text.size()));
}

int cfg_write_value(const char* key_path, const char* value_name, const char* text) {
  auto a = address_of(key_path);
  if (!a || !usable_value_name(value_name) || !text) return -1;
  auto store = open_store(*a);
  if (!store) {
    trace("cfg: cannot use %s\n", store_problem(*a).toLocal8Bit().constData());
    return -1;
  }
#if !defined(Q_OS_WIN)
  const QString file = store->fileName();
  if (!prepare_private_file(file)) {
    trace("cfg: cannot prepare %s\n", file.toLocal8Bit().constData());
    return -1;
  }
#endif
  store->setValue(QString::fromUtf8(value_name), QString::fromUtf8(text));
  store->sync();
  if (store->status() != QSettings::NoError && !value_reads_back(*a, value_name, text)) return -1;
#if !defined(Q_OS_WIN)
  // Whatever created the file before us, it holds the PIN from now on.
  if (!QFile::setPermissions(file, kOwnerOnlyFile)) {
    trace("cfg: cannot make %s owner-only\n", file.toLocal8Bit().constData());
    return -1;
  }
#endif
  return 0;
}

std::string cfg_store_location(const char* key_path) {
  auto a = address_of(key_path);
  if (!a) return {};
  const QStringList files = user_files(*a);
  if (!files.isEmpty()) return files.front().toStdString();
  // A form of the name not foreseen: the store tells (its files were looked at by then).
  const auto store = open_store(*a);
  return store ? store->fileName().toStdString() : std::string();
}

std::string cfg_store_problem(const char* key_path) {
  auto a = address_of(key_path);
  return a ? store_problem(*a).toStdString() : std::string();
}

}  // namespace qv
