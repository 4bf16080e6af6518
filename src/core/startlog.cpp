#include "core/startlog.h"

#include "platform/log/qclog.h"
#include "platform/machine/places.h"

namespace kivo {

void startDiagnosticLog(std::source_location where)
{
    // A system install cannot write beside the program: the log then lives in the user's state
    // folder and says so once, with the other places that moved.
    const places::Layout layout = places::current();
    CQcLog::setInstancePath(layout.logPath());
    CQcLog::instance().write(where.file_name(), qualifiedFunctionName(where.function_name()).c_str(),
                             static_cast<int>(where.line()), "start...");
    if (layout.fallsBack())
        QC_LOG_TEXT(layout.fallbackNote().c_str());
}

} // namespace kivo
