#pragma once

#include <string>

#include "ui/UserInterface.h"

namespace korvel {

// The FTP settings of a publisher run.
struct FtpSettings {
    std::string host, user, pass, dir;
    int port = 21;
    bool passive = true;
    // Explicit TLS (AUTH TLS, protected data connections) with the server's certificate verified; a server
    // that cannot do it is an error, never a reason to send in the clear.
    bool tls = false;

    bool operator==(const FtpSettings&) const = default;
};

// What the publisher run asks of the user besides the common run interface. The window answers with its
// dialogs, the command line from its options.
class PublisherInterface : public UserInterface {
  public:
    // Shows the settings for checking and editing; true with the confirmed values in settings, false
    // (settings unchanged) when the user cancelled.
    virtual bool ShowFtpOptions(FtpSettings& settings) = 0;
    // The password of an encrypted signing key; false when the user cancelled.
    virtual bool AskSigningKeyPassword(std::string& password) = 0;
};

}  // namespace korvel
