/*
 * Builds, writes and reads the per-package file that turns placeholders back into real values.
 * mappingPath names the file, ensureUserFolder makes its folder chain private, and saveMapping
 * calls it before writing a JSON document tagged with a format name and version through a
 * create-new write. loadMapping reads such a file back with a size cap, checks the tag, the
 * version and that each entry has three string members, and fills the list only when all pass.
 */
#include "collect/redactmapping.h"

#include "platform/os/privatefiles.h"
#include "platform/os/safewrite.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace kivo::collect {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kFormat[] = "kivodiagnose-redaction-mapping";
constexpr int kVersion = 1;
// A mapping holds a few thousand values at most; anything far larger is no mapping of ours.
constexpr long kMaxMappingBytes = 64L * 1024 * 1024;

} // namespace

std::string mappingPath(const std::string& folder, const std::string& packageFileName)
{
    // A '/' or ".." in the name would put the file outside `folder`, and a NUL would cut the path
    // short, so these names give an empty path.
    if (folder.empty() || packageFileName.empty() || packageFileName == "." || packageFileName == ".." ||
        packageFileName.find('/') != std::string::npos || packageFileName.find('\0') != std::string::npos)
        return {};
    // Example: folder "/s" and name "p.zip" give "/s/p.zip.json"; "/s/" gets no second slash.
    return folder + (folder.back() == '/' ? "" : "/") + packageFileName + ".json";
}

std::string ensureUserFolder(const std::string& folder)
{
    // Folders above it that are missing (a state folder never used yet) are made for the user
    // alone, as the base directory specification asks; existing ones are left as they are.
    for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
        const std::string above = folder.substr(0, at);
        std::error_code ec;
        // symlink_status does not follow a link, so an existing link counts as present and is left
        // alone. An error reading the status also counts as missing, so ensurePrivateFolder is
        // tried.
        if (!std::filesystem::exists(std::filesystem::symlink_status(above, ec))) {
            if (std::string why = os::ensurePrivateFolder(above); !why.empty())
                return why;
        }
    }
    return os::ensurePrivateFolder(folder);
}

std::string saveMapping(const std::string& path, const std::vector<Replacement>& replacements)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size())
        return "no file name in " + path;
    // A path such as "/m.json" has its slash at 0, so its folder is the root "/".
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (std::string why = ensureUserFolder(folder); !why.empty())
        return why;
    Json doc;
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    Json list = Json::array();
    for (const Replacement& r : replacements)
        list.push_back({{"kind", r.kind}, {"placeholder", r.placeholder}, {"value", r.value}});
    doc["replacements"] = std::move(list);
    // Values are bytes as found in the text; invalid UTF-8 is written as U+FFFD, never refused.
    const std::string text = doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (!os::writeNewFile(path, text))
        return "cannot create " + path + ": " + std::strerror(errno);
    return {};
}

bool loadMapping(const std::string& path, std::vector<Replacement>& replacements, std::string& error)
{
    replacements.clear();
    // The deleter closes the stream on every return below.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        os::openStream(path, os::StreamMode::ReadExisting), &std::fclose);
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[65536];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) {
        text.append(buffer, got);
        // The size is checked after each chunk, so reading stops soon after 64 MiB instead of
        // loading the whole file.
        if (text.size() > static_cast<std::size_t>(kMaxMappingBytes)) {
            error = path + " is too large for a mapping";
            return false;
        }
    }
    if (std::ferror(file.get())) {
        error = "cannot read " + path;
        return false;
    }
    // Without exceptions, malformed JSON yields a discarded value. That value is no object, so it
    // falls into the "no redaction mapping" error below.
    const Json doc = Json::parse(text, nullptr, false);
    const auto member = [](const Json& object, const char* name) -> const Json* {
        const auto it = object.find(name);
        return it == object.end() ? nullptr : &*it;
    };
    const Json* format = doc.is_object() ? member(doc, "format") : nullptr;
    const Json* list = doc.is_object() ? member(doc, "replacements") : nullptr;
    if (!format || !format->is_string() || format->get<std::string>() != kFormat || !list ||
        !list->is_array()) {
        error = path + " is no redaction mapping";
        return false;
    }
    const Json* version = member(doc, "version");
    // The version is checked only after the format, so a foreign file is reported as no mapping
    // rather than as an unknown version.
    if (!version || !version->is_number_integer() || version->get<int>() != kVersion) {
        error = path + ": unknown mapping version";
        return false;
    }
    for (const Json& item : *list) {
        const Json* kind = item.is_object() ? member(item, "kind") : nullptr;
        const Json* placeholder = item.is_object() ? member(item, "placeholder") : nullptr;
        const Json* value = item.is_object() ? member(item, "value") : nullptr;
        if (!kind || !kind->is_string() || !placeholder || !placeholder->is_string() || !value ||
            !value->is_string()) {
            // Entries taken so far are dropped, so a caller never sees a partial list.
            replacements.clear();
            error = path + ": a replacement lacks its kind, placeholder or value";
            return false;
        }
        replacements.push_back(
            {kind->get<std::string>(), placeholder->get<std::string>(), value->get<std::string>()});
    }
    return true;
}

} // namespace kivo::collect
