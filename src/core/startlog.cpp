#include "core/startlog.h"

#include "platform/log/qclog.h"
#include "platform/machine/places.h"
#include "platform/os/trustedenv.h"

#include <string>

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
    // Under raised rights the invoking user's variables that would steer the run are not believed.
    std::string ignored;
    for (const std::string& name : os::ignoredVariables())
        ignored += (ignored.empty() ? "" : ", ") + name;
    if (!ignored.empty())
        QC_LOG("running with raised rights: ignored %s", ignored.c_str());
}

} // namespace kivo
