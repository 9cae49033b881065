#include "support/TestSupport.h"

#include <cstdlib>

namespace korvel::test {

// _putenv_s changes the C runtime's copy, which getenv reads, and the process environment with it; an empty
// value removes the variable.
ScopedEnv::ScopedEnv(const std::string& name, const std::string* value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::_putenv_s(name.c_str(), value != nullptr ? value->c_str() : "");
}

ScopedEnv::~ScopedEnv() {
    ::_putenv_s(name_.c_str(), had_ ? old_.c_str() : "");
}

}  // namespace korvel::test
