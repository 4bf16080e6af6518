#include "core/startlog.h"

#include "platform/log/qclog.h"
#include "platform/machine/places.h"

namespace kivo {

void startDiagnosticLog()
{
    // A system install cannot write beside the program: the log then lives in the user's state
    // folder and says so once, with the other places that moved.
    const places::Layout layout = places::current();
    CQcLog::setInstancePath(layout.logPath());
    QC_LOG("start...");
    if (layout.fallsBack())
        QC_LOG_TEXT(layout.fallbackNote().c_str());
}

} // namespace kivo
