// Small helpers the Windows dialogs share: the program's name and instance,
// control texts, the platform's message box, and the shell.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace tachyra::ui_win32 {

// The module the resources come from.
HINSTANCE Instance();

// The executable's file name without its extension: the caption of the
// program's own messages (start-up failures, refused input).
std::string ApplicationName();

std::string WindowText(HWND window);

// The platform's warning: an exclamation icon, OK, the program's name as the
// caption. `detail`, when not empty, follows after a blank line.
void ShowWarning(HWND owner, const std::string& text, const std::string& detail = {});

// Hands `target` to the shell's "open" verb (a document, a web address, a
// mailto: link). Whether anything opens is the desktop's business.
void ShellOpen(const std::string& target);

// Opens the help document: the one in the current folder, else the one
// beside the executable, else the bare name for the shell to resolve.
void OpenHelp();

// Routes F1, pressed without Shift, Ctrl or Alt in any of the thread's
// dialogs or message boxes, to OpenHelp, for as long as it lives.
class HelpKeyHook {
 public:
  HelpKeyHook();
  ~HelpKeyHook();
  HelpKeyHook(const HelpKeyHook&) = delete;
  HelpKeyHook& operator=(const HelpKeyHook&) = delete;

 private:
  HHOOK hook_ = nullptr;
};

}  // namespace tachyra::ui_win32
