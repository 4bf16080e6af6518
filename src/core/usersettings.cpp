/*
 * Stores the user's remembered choices as a JSON object in one settings file. load reads it afresh
 * on every query, and setPackListHidden loads, changes one key and writes the whole document back.
 * Any unreadable, oversized or malformed file reads as an empty object, so each setting falls back
 * to its default.
 */
#include "core/usersettings.h"

#include "collect/redactmapping.h"
#include "platform/log/qclog.h"
#include "platform/machine/places.h"
#include "platform/os/privatefiles.h"
#include "platform/os/safewrite.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace kivo {

namespace {

// At most 64 KiB is read; a longer file is cut and then fails to parse.
constexpr qint64 kLimit = 64 * 1024;
constexpr char kPackListHidden[] = "packListHidden";

nlohmann::json load()
{
    const QString file = UserSettings::path();
    if (file.isEmpty())
        return nlohmann::json::object();
    const int fd = os::openRegularFileForRead(QFile::encodeName(file).toStdString());
    QFile in;
    // AutoCloseHandle hands the descriptor to the QFile, which closes it.
    if (fd < 0 || !in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        return nlohmann::json::object();
    // Parsing without exceptions returns a discarded value on bad input, which is not an object.
    nlohmann::json doc = nlohmann::json::parse(in.read(kLimit).toStdString(), nullptr, false);
    return doc.is_object() ? doc : nlohmann::json::object();
}

} // namespace

QString UserSettings::path()
{
    const std::string folder = places::current().configDir;
    // "settings.json" is appended directly to configDir, with no separator added.
    return folder.empty() ? QString()
                          : QFile::decodeName(QByteArray::fromStdString(folder + "settings.json"));
}

bool UserSettings::packListHidden()
{
    const nlohmann::json doc = load();
    const auto it = doc.find(kPackListHidden);
    // A missing or non-boolean value reads as false.
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

bool UserSettings::setPackListHidden(bool hidden)
{
    const QString file = path();
    if (file.isEmpty())
        return false;
    // The current document is loaded first so other keys survive the rewrite.
    nlohmann::json doc = load();
    doc[kPackListHidden] = hidden;
    const std::string text = doc.dump(2) + "\n";
    const std::string target = QFile::encodeName(file).toStdString();
    // The folder is everything before the last '/', and it is ensured before the file is written.
    const std::string folder = target.substr(0, target.rfind('/'));
    if (const std::string why = collect::ensureUserFolder(folder); !why.empty()) {
        QC_LOG("cannot keep the settings: %s", why.c_str());
        return false;
    }
    if (!os::replaceWithNewFile(target, text.data(), text.size())) {
        QC_LOG("cannot write the settings file %s", target.c_str());
        return false;
    }
    return true;
}

} // namespace kivo
