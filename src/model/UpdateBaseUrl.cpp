#include "model/UpdateBaseUrl.h"

#include <cstdlib>

#include "model/BuildConfig.h"

namespace korvel {

std::string DefaultUpdateBaseUrl() {
    if (const char* url = std::getenv("KORVEL_UPDATE_BASE_URL"); url != nullptr && *url != '\0') {
        return url;
    }
    return std::string("http://") + build::kUpdateHost + "/rivurure/";
}

}  // namespace korvel
