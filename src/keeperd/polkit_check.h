// Whether a caller on the bus may change the files: polkit's CheckAuthorization for the
// keeper's action, asked without blocking the keeper while an agent asks for a password.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace vorlentix::keeperd {

// `allowed`, or the reason of the refusal for the user.
using PolkitAnswer = std::function<void(bool allowed, const std::string& refusal)>;

// Asks polkit about the peer with unique bus name `sender` (subject "system-bus-name"),
// letting its authentication agent ask the user. `answer` runs on the bus's loop exactly
// once, unless the bus goes away first. Negative errno when the question could not be sent.
int checkAuthorization(sd_bus* bus, const char* sender, const char* action, PolkitAnswer answer);

// The user id of the peer with unique bus name `sender`, as the bus knows it, or none when
// the bus does not say. Asked without waiting: a handler that waited for the bus's answer
// would read every call queued before it into memory meanwhile. `answer` runs on the
// bus's loop once, unless the bus goes away first. Negative errno when it could not be asked.
using CallerAnswer = std::function<void(std::optional<uid_t> uid)>;
int askCallerUid(sd_bus* bus, const char* sender, CallerAnswer answer);

} // namespace vorlentix::keeperd
