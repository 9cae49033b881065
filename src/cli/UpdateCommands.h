#pragma once

#include "cli/CommonOptions.h"
#include "cli/TerminalInterface.h"

namespace korvel::cli {

// korvel-update check: lists what is published in a newer version; changes nothing.
int Check(const CommonOptions& common);
// korvel-update update: the whole update run, questions answered as given.
int Update(const CommonOptions& common, PromptAnswer answer);

}  // namespace korvel::cli
