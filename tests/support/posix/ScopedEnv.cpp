/*
 * Sets or removes the variable with setenv and unsetenv, keeping whether it existed and its old
 * value for the destructor.
 */
#include "support/TestSupport.h"

#include <cstdlib>

namespace korvel::test {

ScopedEnv::ScopedEnv(const std::string& name, const std::string* value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    // A null value removes the variable; an empty one stays set but empty.
    if (value != nullptr) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace korvel::test
