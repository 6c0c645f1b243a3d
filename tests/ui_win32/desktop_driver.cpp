// Drives tachyra.exe under Wine (or Windows) the way a user would, from a
// second Windows program: it starts the app, finds its windows by title and
// class, reads their controls, clicks through the start-up prompt, the
// speed-list editor with Detect (cancelled once, then complete) and Save,
// picks a speed in the main window, hides and recalls the window, starts a
// second instance, and ends the app with Exit from the tray icon's menu,
// clicked with the mouse. Every wait polls with a deadline.
//
// Usage: desktop_driver TACHYRA.EXE
// Exit status 0 when every check held; 1 (after a "FAIL:" line) otherwise.
//
// A start-up that fails:
//   desktop_driver startup TACHYRA.EXE MESSAGE...
// starts the app and expects exactly these warnings, in order (each captioned
// with the program's name, with only an OK button, answered with OK), no
// main window, and the program's end with status 1.
//
// Single steps, for scripts that take pictures (any process's windows):
//   desktop_driver wait TITLE   waits for a visible window so titled and
//                               prints its rectangle: LEFT TOP WIDTH HEIGHT
//   desktop_driver gone TITLE   waits until no visible window has that title
//   desktop_driver post TITLE MESSAGE WPARAM LPARAM
//                               posts a message (numbers) to that window
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Control ids of the app's templates (res/win32/resource.h).
constexpr int kDriveCombo = 1000, kSpeedCombo = 1001, kSpeedLabel = 1002, kTypeLabel = 1004,
              kOptionsButton = 1005, kFirmwareLabel = 1006, kSpeedList = 1012, kDetect = 1014,
              kFactorEdit = 1019, kRestoreCheck = 1022, kDetectText = 1030;
constexpr int kMessageBoxText = 0xFFFF;
constexpr UINT kTrayCallback = WM_USER + 77;
constexpr DWORD kDefaultWaitMs = 30000;

PROCESS_INFORMATION g_app{};
const auto g_start = std::chrono::steady_clock::now();

void Log(const char* format, ...) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - g_start).count();
  std::printf("[driver %6.2fs] ", seconds);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

[[noreturn]] void Fail(const std::string& what) {
  std::printf("FAIL: %s\n", what.c_str());
  std::fflush(stdout);
  if (g_app.hProcess != nullptr) TerminateProcess(g_app.hProcess, 99);
  std::exit(1);
}

void Check(bool condition, const std::string& what) {
  if (!condition) Fail(what);
}

void CheckEqual(const std::string& actual, const std::string& expected, const std::string& what) {
  if (actual != expected) Fail(what + ": got \"" + actual + "\", expected \"" + expected + "\"");
}

// Polls `ready` every 20 ms until it holds or `ms` have passed.
void WaitUntil(const std::function<bool()>& ready, const std::string& what,
               DWORD ms = kDefaultWaitMs) {
  const DWORD start = GetTickCount();
  while (!ready()) {
    if (WaitForSingleObject(g_app.hProcess, 0) == WAIT_OBJECT_0) {
      Fail("the app ended while waiting for " + what);
    }
    if (GetTickCount() - start > ms) Fail("timed out waiting for " + what);
    Sleep(20);
  }
}

// Texts are read through the wide messages, which Wine carries across
// processes faithfully (its narrow LB_GETTEXT hands back UTF-16).
std::string Narrow(const wchar_t* text) {
  char buffer[1024] = {};
  WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer - 1, nullptr, nullptr);
  return buffer;
}

std::string Text(HWND window) {
  wchar_t buffer[1024] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer),
                      SMTO_ABORTIFHUNG, 5000, nullptr);
  return Narrow(buffer);
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }

struct Search {
  std::string title;
  std::string className;
  bool visibleOnly;
  bool anyProcess = false;
  std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!search->anyProcess && pid != g_app.dwProcessId) return TRUE;
  if (search->visibleOnly && !IsWindowVisible(window)) return TRUE;
  if (!search->className.empty() && ClassOf(window) != search->className) return TRUE;
  if (Text(window) != search->title) return TRUE;
  search->found.push_back(window);
  return TRUE;
}

// The app's top-level windows with this title (and class).
std::vector<HWND> FindAll(const std::string& title, const std::string& className = "#32770",
                          bool visibleOnly = true) {
  Search search{title, className, visibleOnly, false, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitWindow(const std::string& title, const std::function<bool(HWND)>& accept = {}) {
  HWND result = nullptr;
  WaitUntil(
      [&] {
        for (HWND window : FindAll(title)) {
          if (!accept || accept(window)) {
            result = window;
            return true;
          }
        }
        return false;
      },
      "window \"" + title + "\"");
  return result;
}

void WaitGone(HWND window, const std::string& what) {
  WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); }, what + " to close");
}

// A click on a button of a dialog, as the button reports it.
void Click(HWND dialog, int id) {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::vector<std::string> Lines(HWND control, UINT countMessage, UINT textMessage) {
  const UINT textLengthMessage = textMessage == LB_GETTEXT ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
  std::vector<std::string> lines;
  const LRESULT count = SendMessageA(control, countMessage, 0, 0);
  for (LRESULT i = 0; i < count && i < 256; ++i) {
    if (SendMessageW(control, textLengthMessage, static_cast<WPARAM>(i), 0) >= 255) {
      Fail("a line longer than 254 characters");
    }
    wchar_t line[256] = {};
    SendMessageW(control, textMessage, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
    lines.push_back(Narrow(line));
  }
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "[" + line + "]";
  return text;
}

// A real click of the mouse at a screen point.
void MouseClick(int x, int y, bool right) {
  SetCursorPos(x, y);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

HWND FindVisibleMenu() {
  HWND menu = nullptr;
  while ((menu = FindWindowExA(nullptr, menu, "#32768", nullptr)) != nullptr) {
    if (IsWindowVisible(menu)) return menu;
  }
  return nullptr;
}

PROCESS_INFORMATION Start(const std::string& exe) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::string command = "\"" + exe + "\"";
  if (!CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    Fail("cannot start " + exe + " (error " + std::to_string(GetLastError()) + ")");
  }
  return process;
}

HWND FindAnyVisible(const std::string& title) {
  Search search{title, "", true, true, {}};
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
  return search.found.empty() ? nullptr : search.found.front();
}

int StartupFailure(const std::string& exe, const std::vector<std::string>& messages) {
  g_app = Start(exe);
  Log("started %s, pid %lu", exe.c_str(), g_app.dwProcessId);
  std::string name = exe.substr(exe.find_last_of("\\/") + 1);
  name = name.substr(0, name.rfind('.'));
  for (const std::string& message : messages) {
    HWND box = WaitWindow(name, [](HWND w) { return GetDlgItem(w, kMessageBoxText) != nullptr; });
    CheckEqual(ItemText(box, kMessageBoxText), message, "start-up message");
    Check(GetDlgItem(box, IDOK) != nullptr && GetDlgItem(box, IDCANCEL) == nullptr,
          "the message has an OK button only");
    for (HWND w : FindAll("Tachyra")) {
      Check(GetDlgItem(w, kDriveCombo) == nullptr, "no main window shows");
    }
    Log("message: %s", message.c_str());
    Click(box, IDOK);
    WaitGone(box, "the message after OK");
  }
  if (WaitForSingleObject(g_app.hProcess, kDefaultWaitMs) != WAIT_OBJECT_0) {
    Fail("the app did not end after its start-up messages");
  }
  DWORD status = 0;
  GetExitCodeProcess(g_app.hProcess, &status);
  Check(status == 1, "a failed start-up ends with status 1 (got " + std::to_string(status) + ")");
  std::printf("driver passed\n");
  return 0;
}

int Step(int argc, char** argv) {
  const std::string command = argv[1];
  const std::string title = argv[2];
  const DWORD start = GetTickCount();
  if (command == "wait" && argc == 3) {
    HWND window = nullptr;
    while ((window = FindAnyVisible(title)) == nullptr) {
      if (GetTickCount() - start > kDefaultWaitMs) Fail("no window \"" + title + "\"");
      Sleep(20);
    }
    RECT rect{};
    GetWindowRect(window, &rect);
    std::printf("%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
    return 0;
  }
  if (command == "gone" && argc == 3) {
    while (FindAnyVisible(title) != nullptr) {
      if (GetTickCount() - start > kDefaultWaitMs) Fail("window \"" + title + "\" stays");
      Sleep(20);
    }
    return 0;
  }
  if (command == "post" && argc == 6) {
    HWND window = FindAnyVisible(title);
    if (window == nullptr) Fail("no window \"" + title + "\"");
    PostMessageA(window, static_cast<UINT>(std::strtoul(argv[3], nullptr, 0)),
                 static_cast<WPARAM>(std::strtoull(argv[4], nullptr, 0)),
                 static_cast<LPARAM>(std::strtoll(argv[5], nullptr, 0)));
    return 0;
  }
  std::fprintf(stderr, "usage: %s TACHYRA.EXE | wait TITLE | gone TITLE | post TITLE M W L\n",
               argv[0]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "startup") {
    return StartupFailure(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  }
  if (argc >= 3) return Step(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TACHYRA.EXE\n", argv[0]);
    return 2;
  }
  const std::string exe = argv[1];
  g_app = Start(exe);
  Log("started %s, pid %lu", exe.c_str(), g_app.dwProcessId);

  // 1. The first drive has no list: the prompt comes before the main window.
  HWND prompt = WaitWindow("Tachyra", [](HWND w) { return GetDlgItem(w, kDriveCombo) == nullptr; });
  CheckEqual(ItemText(prompt, kMessageBoxText),
             "VELOXA  DVD-RW VX-2080  \r\n\r\nSpeed parameters not set.\r\n"
             "Press OK to set the speed parameters.",
             "prompt text");
  const std::vector<HWND> mains = FindAll("Tachyra", "#32770", false);
  for (HWND w : mains) {
    if (GetDlgItem(w, kDriveCombo) != nullptr) {
      Check(!IsWindowVisible(w), "the main window is hidden while the start-up prompt asks");
    }
  }
  Log("prompt shown");
  Click(prompt, IDOK);

  // 2. The editor for that drive: empty list, factor 1, re-apply ticked.
  HWND editor = WaitWindow("Tachyra Options");
  Check(Lines(GetDlgItem(editor, kSpeedList), LB_GETCOUNT, LB_GETTEXT).empty(),
        "the editor opens with an empty list");
  CheckEqual(ItemText(editor, kFactorEdit), "1", "factor edit");
  Check(SendDlgItemMessageA(editor, kRestoreCheck, BM_GETCHECK, 0, 0) == BST_CHECKED,
        "\"Restore speed settings at startup\" is ticked");
  Log("editor open");

  // 3. Detect, cancelled from its progress window after the first factors.
  Click(editor, kDetect);
  HWND progress = WaitWindow("Detect");
  // The drive takes 400 ms for each change of speed: Cancel lands while
  // the probe is under way.
  WaitUntil(
      [&] {
        Check(IsWindow(progress) != FALSE, "the progress window stays up while Detect runs");
        return ItemText(progress, kDetectText).rfind("Trying ", 0) == 0;
      },
      "the progress window to name the factor tried");
  Log("progress: %s", ItemText(progress, kDetectText).c_str());
  Check(!IsWindowEnabled(editor), "the editor is disabled while Detect runs");
  Click(progress, IDCANCEL);
  WaitGone(progress, "the progress window after Cancel");
  const std::vector<std::string> partial = Lines(GetDlgItem(editor, kSpeedList), LB_GETCOUNT,
                                                 LB_GETTEXT);
  Log("after Cancel: %s", Join(partial).c_str());
  Check(partial.size() >= 2 && partial.size() < 8, "a cancelled Detect keeps a part of the list");
  CheckEqual(partial[0], "maximum", "first line after a cancelled Detect");
  CheckEqual(partial[1], "48 X  (8467 KB/s)", "second line after a cancelled Detect");

  // 4. Detect to the end.
  WaitUntil([&] { return IsWindowEnabled(editor) != FALSE; }, "the editor to take input again");
  Click(editor, kDetect);
  progress = WaitWindow("Detect");
  WaitGone(progress, "the progress window at the end of Detect");
  const std::vector<std::string> detected =
      Lines(GetDlgItem(editor, kSpeedList), LB_GETCOUNT, LB_GETTEXT);
  CheckEqual(Join(detected),
             "[maximum][48 X  (8467 KB/s)][40 X  (7056 KB/s)][32 X  (5645 KB/s)]"
             "[24 X  (4234 KB/s)][16 X  (2822 KB/s)][ 8 X  (1411 KB/s)][ 4 X  (706 KB/s)]",
             "the detected list");
  Check(SendDlgItemMessageA(editor, kSpeedList, LB_GETCURSEL, 0, 0) == 1,
        "the line of the speed the drive ran at before is selected");
  Log("detected %zu lines", detected.size());

  // 5. Save closes the editor; the main window shows the stored list.
  Click(editor, IDOK);
  WaitGone(editor, "the editor after Save");
  HWND main = WaitWindow("Tachyra", [](HWND w) { return GetDlgItem(w, kDriveCombo) != nullptr; });
  CheckEqual(Join(Lines(GetDlgItem(main, kDriveCombo), CB_GETCOUNT, CB_GETLBTEXT)),
             "[ [0:0]  VELOXA DVD-RW VX-2080][ [0:1]  ORBITEK CD-ROM OK-5240]"
             "[ [1:3]  PLEXTOR CD-ROM PX-40TS]",
             "the drive list");
  HWND speeds = GetDlgItem(main, kSpeedCombo);
  CheckEqual(Join(Lines(speeds, CB_GETCOUNT, CB_GETLBTEXT)), Join(detected),
             "the main window's speed list");
  Check(IsWindowEnabled(speeds) != FALSE, "the speed list is enabled");
  Check(SendMessageA(speeds, CB_GETCURSEL, 0, 0) == 1, "48 X is selected in the main window");
  CheckEqual(ItemText(main, kFirmwareLabel), "1.04", "firmware");
  CheckEqual(ItemText(main, kTypeLabel), "CD-R(W) Rewriter", "drive kind");
  CheckEqual(ItemText(main, kSpeedLabel), "48 X", "current speed");
  Log("main window: %s", ItemText(main, kTypeLabel).c_str());

  // 6. 16 X from the speed list.
  SendMessageA(speeds, CB_SETCURSEL, 5, 0);
  PostMessageA(main, WM_COMMAND, MAKEWPARAM(kSpeedCombo, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(speeds));
  WaitUntil([&] { return ItemText(main, kSpeedLabel) == "16 X"; }, "\"Current:\" to say 16 X");
  Log("speed chosen: %s", ItemText(main, kSpeedLabel).c_str());

  // 7. "&Close" hides the window; a double-click on the icon brings it back.
  Click(main, IDCANCEL);
  WaitGone(main, "the main window after Close");
  Check(WaitForSingleObject(g_app.hProcess, 0) == WAIT_TIMEOUT, "the app runs on, hidden");
  PostMessageA(main, kTrayCallback, 77, WM_LBUTTONDBLCLK);
  WaitUntil([&] { return IsWindowVisible(main) != FALSE; }, "the icon's double-click to show it");
  Log("hidden and shown again");

  // 8. A second start while the window is hidden shows it and ends.
  Click(main, IDCANCEL);
  WaitGone(main, "the main window after Close");
  PROCESS_INFORMATION second = Start(exe);
  if (WaitForSingleObject(second.hProcess, kDefaultWaitMs) != WAIT_OBJECT_0) {
    TerminateProcess(second.hProcess, 99);
    Fail("the second instance did not end");
  }
  DWORD secondStatus = 0;
  GetExitCodeProcess(second.hProcess, &secondStatus);
  CloseHandle(second.hProcess);
  CloseHandle(second.hThread);
  Check(secondStatus == 0, "the second instance ends with status 0");
  WaitUntil([&] { return IsWindowVisible(main) != FALSE; }, "the second start to show the window");
  Log("second instance brought the window forward");

  // 9. Exit from the tray icon's menu, with the mouse: a right-click on the
  //    icon in the shell's notification area, then a click on "Exit", the
  //    last item.
  Click(main, IDCANCEL);
  WaitGone(main, "the main window after Close");
  // Without a window manager or a tray host on the X display, Wine shows
  // the notification area as a window of its own; on Windows it is the
  // taskbar's.
  HWND tray = nullptr;
  WaitUntil(
      [&] {
        tray = FindWindowA("__winex11_standalone_tray", nullptr);
        if (tray == nullptr) tray = FindWindowA("Shell_TrayWnd", nullptr);
        return tray != nullptr && IsWindowVisible(tray);
      },
      "the shell's notification area");
  RECT client{};
  GetClientRect(tray, &client);
  POINT origin{0, 0};
  ClientToScreen(tray, &origin);
  // The icon is the area's first: a square at its left end.
  const int iconX = origin.x + client.bottom / 2;
  const int iconY = origin.y + client.bottom / 2;
  Log("notification area client %ldx%ld at %ld,%ld; clicking %d,%d", client.right, client.bottom,
      origin.x, origin.y, iconX, iconY);
  HWND menu = nullptr;
  for (int attempt = 1; attempt <= 3 && menu == nullptr; ++attempt) {
    MouseClick(iconX, iconY, true);
    const DWORD start = GetTickCount();
    while (menu == nullptr && GetTickCount() - start < 3000) {
      Sleep(20);
      menu = FindVisibleMenu();
    }
    if (menu == nullptr) Log("no menu after right-click %d", attempt);
  }
  Check(menu != nullptr, "the tray menu opens on a right-click of the icon");
  RECT menuRect{};
  GetWindowRect(menu, &menuRect);
  Log("menu at %ld,%ld-%ld,%ld", menuRect.left, menuRect.top, menuRect.right, menuRect.bottom);
  MouseClick((menuRect.left + menuRect.right) / 2, menuRect.bottom - 6, false);

  if (WaitForSingleObject(g_app.hProcess, kDefaultWaitMs) != WAIT_OBJECT_0) {
    Fail("the app did not end after Exit");
  }
  DWORD status = 0;
  GetExitCodeProcess(g_app.hProcess, &status);
  Check(status == 0, "the app ends with status 0 after Exit (got " + std::to_string(status) + ")");
  Log("the app ended after Exit");
  std::printf("driver passed\n");
  return 0;
}
