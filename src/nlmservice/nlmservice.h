#pragma once

namespace lockmgr {
class LockManager;
}
namespace net {
class Callouts;
}

// The network lock manager (program 100021, versions 1, 3 and 4) and the
// status monitor as far as a server needs it (program 100024, version 1:
// a client's notice that it restarted), over UDP and TCP on ports of the
// system's choice, found through the port mapper.
//
// The procedures decode a call, ask `locks`, and answer; what the service
// sends by itself (a blocked lock's grant, the results of the message
// forms, the notice of this host's restart) goes out through `callouts`.
// Both must outlive the services.

// Starts both programs; false when a socket or a registration failed.
bool nlm_start(lockmgr::LockManager& locks, net::Callouts& callouts);

// Tells every client that held locks when the service last stopped that
// this host has restarted (SM_NOTIFY to its status monitor), so that it
// reclaims them in the grace period.
void nsm_notify_restart();
