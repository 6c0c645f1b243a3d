// tachyractl: the desktop app's features for scripts and terminals.
#pragma once

#include <iosfwd>
#include <stop_token>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace tachyra::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;    // the drive refused, or a command failed
inline constexpr int kExitUsage = 2;     // bad usage or bad input
inline constexpr int kExitNoDrive = 3;   // no transport, or no such drive

// Runs one command line; args[0] is the program name. Output goes to `out`,
// messages and progress to `err`. `getenv` supplies TACHYRA_* defaults. A
// stop request ends a running detect early (the drive still gets its
// previous speed back). Returns the exit status.
int RunTachyractl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const app::EnvironmentLookup& getenv, std::stop_token stop = {});

}  // namespace tachyra::cli
