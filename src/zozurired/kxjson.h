#pragma once
// ZoZurired: JSON reading and writing over nlohmann's ordered_json.
//
// Objects keep their members in document order, so children enumerate as written and save()
// writes members in the order of their set() calls. Nothing here throws: text that is not
// JSON (or is nested deeper than kMaxJsonDepth) gives an invalid root.
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace ZoZurired {

constexpr int kMaxJsonDepth = 256;

// A view of one value inside a loaded document. A value type: copies share the document, which
// stays alive as long as any view of it does.
class KXJsonObject
{
public:
    KXJsonObject() = default;

    bool isValid() const { return m_node != nullptr; }
    // Members of an object or elements of an array, in document order; 0 for anything else.
    int getChildCount() const;
    // Child by index; an invalid object when the index is out of range.
    KXJsonObject getChildObject(int index) const;
    // The member's key; empty for the root and for array elements.
    std::string name() const { return m_name; }
    // A scalar's text: a string without quotes, a number or boolean as written in JSON, ""
    // for null; for an object or array its JSON text.
    std::string value() const;
    // The value's JSON text (UTF-8; invalid UTF-8 in strings is replaced, never thrown).
    std::string toString() const;

private:
    friend class KXJsonDocument;
    KXJsonObject(std::shared_ptr<const nlohmann::ordered_json> doc, const nlohmann::ordered_json* node,
                 std::string name);

    std::shared_ptr<const nlohmann::ordered_json> m_doc;
    const nlohmann::ordered_json* m_node = nullptr;
    std::string m_name;
};

class KXJsonDocument
{
public:
    KXJsonDocument() = default;

    // Parses UTF-8 JSON text; false (and an invalid root) when it does not parse.
    bool loadFromData(const std::string& text);
    KXJsonObject rootObject() const;

private:
    std::shared_ptr<const nlohmann::ordered_json> m_doc;
};

enum json_value_type {
    JSON_STRING = 0, // the wide value as text
    JSON_NUMBER = 1, // the wide value must be a JSON number ("12", "-3.5e2")
    JSON_BOOL = 2,   // "true" or "false"
    JSON_NULL = 3,   // the value is ignored
};

// Builds one flat object member by member.
class KXJsonRW
{
public:
    KXJsonRW();
    virtual ~KXJsonRW();
    KXJsonRW(const KXJsonRW&) = delete;
    KXJsonRW& operator=(const KXJsonRW&) = delete;

    // Sets a member; a key set again keeps its first position and takes the new value. False
    // for a value that does not fit its type or an unknown type.
    bool set(const std::string& key, json_value_type type, const std::wstring& value);
    // The JSON text (UTF-8) of all members set so far.
    bool save(std::string& out) const;

private:
    std::unique_ptr<nlohmann::ordered_json> m_root;
};

} // namespace ZoZurired
