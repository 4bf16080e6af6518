#pragma once
// The window speaks Chinese throughout: our catalogue (embedded) and, beside it, Qt's own for the
// texts Qt draws itself (message-box buttons, the folder dialog, context menus).
#include <QTranslator>

#include <memory>
#include <vector>

namespace kivo::app {

// Loads and installs both catalogues; the translators stay installed while the list lives. Qt's
// catalogue comes from Qt's translations folder; when it is missing the log says so and Qt's
// texts stay English.
class Translations
{
public:
    Translations();
    ~Translations();
    Translations(const Translations&) = delete;
    Translations& operator=(const Translations&) = delete;

    bool hasOwnCatalogue() const { return m_own; }
    bool hasQtCatalogue() const { return m_qt; }

private:
    std::vector<std::unique_ptr<QTranslator>> m_installed;
    bool m_own = false;
    bool m_qt = false;
};

} // namespace kivo::app
