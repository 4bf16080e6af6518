#include "zozurired/kxjson.h"

#include "zozurired/text.h"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <vector>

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

// Builds the document as nlohmann's DOM parser does (a repeated key keeps its first place and
// takes the last value), but finds a repeated key through an index per open object: ordered_json
// looks keys up by walking its members, which makes the parse of a large object quadratic.
class DocumentBuilder final : public nlohmann::json_sax<Json>
{
public:
    explicit DocumentBuilder(Json& root) : m_root(root) {}

    bool null() override { return place(Json(nullptr)) != nullptr; }
    bool boolean(bool v) override { return place(Json(v)) != nullptr; }
    bool number_integer(number_integer_t v) override { return place(Json(v)) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return place(Json(v)) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return place(Json(v)) != nullptr; }
    bool string(string_t& v) override { return place(Json(std::move(v))) != nullptr; }
    bool binary(binary_t& v) override { return place(Json::binary(std::move(v))) != nullptr; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& k) override
    {
        m_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override
    {
        return false;
    }

private:
    struct Open
    {
        Json* node;
        std::unordered_map<std::string, std::size_t> keys; // member name -> its place
    };

    // Puts a value where the parse stands: the root, the next element or the current member.
    // The open containers stay where they are: a container only grows while it is the innermost.
    Json* place(Json&& v)
    {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Open& top = m_open.back();
        if (top.node->is_array()) {
            auto& elements = top.node->get_ref<Json::array_t&>();
            elements.push_back(std::move(v));
            return &elements.back();
        }
        auto& members = top.node->get_ref<Json::object_t&>();
        const auto [at, fresh] = top.keys.try_emplace(m_key, members.size());
        if (!fresh) {
            Json& earlier = (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second;
            earlier = std::move(v);
            return &earlier;
        }
        // The vector's own insert: the key is known to be new.
        members.Json::object_t::Container::emplace_back(m_key, std::move(v));
        return &members.back().second;
    }
    bool open(Json&& container)
    {
        Json* node = place(std::move(container));
        m_open.push_back({node, {}});
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json& m_root;
    std::vector<Open> m_open;
    std::string m_key;
};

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
        auto doc = std::make_shared<Json>();
        DocumentBuilder builder(*doc);
        if (!Json::sax_parse(text, &builder))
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
