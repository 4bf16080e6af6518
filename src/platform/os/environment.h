#pragma once
// The running process, its user and its environment.
#include <string>

namespace kivo::os {

std::string executablePath(); // full path of the running program
int currentProcessId();
int currentThreadId();
unsigned currentUserId();             // the real user
unsigned effectiveUserId();           // whose rights the process has (root under sudo)
std::string currentUserName();        // login name, "user" when unknown
std::string getEnv(const char* name); // empty when unset
bool hasEnv(const char* name);

} // namespace kivo::os
