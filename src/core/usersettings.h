#pragma once
// The few choices the tool remembers for its user, in "$XDG_CONFIG_HOME/kivodiagnose/settings.json"
// (a file of the user's alone, replaced whole on every change, never written through a link).
#include <QString>

namespace kivo {

class UserSettings
{
public:
    // The file the settings live in; empty when the configuration folder is unknown.
    static QString path();

    // True once the user ticked "do not show this again" in the package's list.
    static bool packListHidden();
    // False when the setting could not be saved.
    static bool setPackListHidden(bool hidden);
};

} // namespace kivo
