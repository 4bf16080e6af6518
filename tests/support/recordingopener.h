#pragma once
// KIVO_OPENER pointed at a script that records each target it is given, for tests that check what
// the program shows in a file manager or viewer.
#include "support/sandbox.h"

#include <QString>
#include <QStringList>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kivo::test {

struct RecordingOpener
{
    std::string dir = makeScratchDir("opener");
    std::string log = dir + "opened.txt";
    RecordingOpener()
    {
        const std::string script = dir + "opener.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        setenv("KIVO_OPENER", script.c_str(), 1);
    }
    ~RecordingOpener() { unsetenv("KIVO_OPENER"); }
    QStringList opened() const
    {
        return QString::fromStdString(readFile(log)).split('\n', Qt::SkipEmptyParts);
    }
};

} // namespace kivo::test
