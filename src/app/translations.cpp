/*
 * Installs the embedded catalogue and Qt's Simplified Chinese one. Each translator that loads is
 * kept in m_installed so the destructor can remove exactly those; a catalogue that fails to load
 * is neither installed nor kept.
 */
#include "app/translations.h"

#include "platform/log/qclog.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace kivo::app {

namespace {

// The language of the window, whatever the machine's locale: the catalogue is Simplified Chinese.
const char kQtCatalogue[] = "qtbase_zh_CN";

} // namespace

Translations::Translations()
{
    auto own = std::make_unique<QTranslator>();
    // A missing embedded catalogue only leaves m_own false, with no log line.
    if (own->load(QStringLiteral(":/myapp.qm"))) {
        QCoreApplication::installTranslator(own.get());
        m_installed.push_back(std::move(own));
        m_own = true;
    }
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto qt = std::make_unique<QTranslator>();
    if (qt->load(QLatin1String(kQtCatalogue), folder)) {
        QCoreApplication::installTranslator(qt.get());
        m_installed.push_back(std::move(qt));
        m_qt = true;
    } else {
        QC_LOG("Qt's catalogue %s is not in %s: Qt's own texts stay English", kQtCatalogue,
               folder.toLocal8Bit().constData());
    }
}

Translations::~Translations()
{
    // Removes the translators from the application before the unique_ptrs free them.
    for (const std::unique_ptr<QTranslator>& t : m_installed)
        QCoreApplication::removeTranslator(t.get());
}

} // namespace kivo::app
