#include "zozurired/kxjson.h"

#include "zozurired/text.h"

#include <nlohmann/json.hpp>

namespace ZoZurired {

using Json = nlohmann::ordered_json;

namespace {

// The parser itself is iterative, but walking and printing are not: refuse deep nesting.
bool nestingWithinLimit(const std::string& text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

std::string dumpSafe(const Json& j)
{
    try {
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (...) {
        return {};
    }
}

} // namespace

KXJsonObject::KXJsonObject(std::shared_ptr<const Json> doc, const Json* node, std::string name)
    : m_doc(std::move(doc)), m_node(node), m_name(std::move(name))
{
}

int KXJsonObject::getChildCount() const
{
    if (!m_node || !(m_node->is_object() || m_node->is_array()))
        return 0;
    return static_cast<int>(std::min<std::size_t>(m_node->size(), 0x7FFFFFFF));
}

KXJsonObject KXJsonObject::getChildObject(int index) const
{
    if (index < 0 || index >= getChildCount())
        return {};
    if (m_node->is_array())
        return KXJsonObject(m_doc, &(*m_node)[static_cast<std::size_t>(index)], {});
    // ordered_json keeps an object's members in a vector: index it directly.
    const auto& members = m_node->get_ref<const Json::object_t&>();
    const auto& member = *(members.begin() + index);
    return KXJsonObject(m_doc, &member.second, member.first);
}

std::string KXJsonObject::value() const
{
    if (!m_node || m_node->is_null())
        return {};
    if (m_node->is_string())
        return m_node->get_ref<const std::string&>();
    return dumpSafe(*m_node);
}

std::string KXJsonObject::toString() const
{
    return m_node ? dumpSafe(*m_node) : std::string();
}

bool KXJsonDocument::loadFromData(const std::string& text)
{
    m_doc.reset();
    if (!nestingWithinLimit(text))
        return false;
    try {
        auto doc = std::make_shared<Json>(Json::parse(text, nullptr, false));
        if (doc->is_discarded())
            return false;
        m_doc = std::move(doc);
        return true;
    } catch (...) { // allocation failure: treat as unparsable
        return false;
    }
}

KXJsonObject KXJsonDocument::rootObject() const
{
    if (!m_doc)
        return {};
    return KXJsonObject(m_doc, m_doc.get(), {});
}

KXJsonRW::KXJsonRW() : m_root(std::make_unique<Json>(Json::object())) {}

KXJsonRW::~KXJsonRW() = default;

bool KXJsonRW::set(const std::string& key, json_value_type type, const std::wstring& value)
{
    try {
        const std::string narrow = text::toNarrowString(value);
        Json v;
        switch (type) {
        case JSON_STRING:
            v = narrow;
            break;
        case JSON_NUMBER:
            v = Json::parse(narrow, nullptr, false);
            if (!v.is_number())
                return false;
            break;
        case JSON_BOOL:
            if (narrow != "true" && narrow != "false")
                return false;
            v = narrow == "true";
            break;
        case JSON_NULL:
            break;
        default:
            return false;
        }
        (*m_root)[key] = std::move(v);
        return true;
    } catch (...) {
        return false;
    }
}

bool KXJsonRW::save(std::string& out) const
{
    out = dumpSafe(*m_root);
    return !out.empty();
}

} // namespace ZoZurired
