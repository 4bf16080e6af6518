#pragma once
// The window's side of the start-up check of the private folder: a refused folder is shown in a
// message box (through the seam tests script) before anything is made.
namespace kivo::app {

// True when the run may go on; false after the box told the user why it cannot.
bool privateFolderUsable();

} // namespace kivo::app
