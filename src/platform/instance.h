#pragma once

#include <string>

// A per-machine single-instance mark: an abstract Unix socket named after the
// mark. Abstract sockets belong to a network namespace, so "per machine" means
// per network namespace (tests in private namespaces do not see each other).
// The holder receives small numbered messages: from later starts, and from
// tools outside the programs. On the wire a message is its number in decimal
// followed by a line feed, sent on a fresh connection that is then closed.
namespace plat {

constexpr int instance_msg_activate = 1;  // restore the window and bring it to the top
// A start of netd (2) or of nfsconsole (3) found the mark held: as message 1,
// and when the holder is the other program, it tells the operator that this
// start ended because of it.
constexpr int instance_msg_server_started = 2;
constexpr int instance_msg_console_started = 3;
// A tool appended a line to the exports file; the console shows that line
// (its window message 10001). The server ignores it.
constexpr int instance_msg_exports_line_added = 10001;

// Claims `mark`: answers a listening descriptor to watch, or -1 when another
// process holds the mark (or the mark cannot be made).
int instance_claim(const std::string& mark);
bool instance_held(const std::string& mark);
// Who holds `mark`, told by the holder's credentials (SO_PEERCRED): a process
// of another user is no instance of this program, whatever it is, and
// handing it our messages would serve nobody. `uid` receives the holder's
// user id when it can be told, `program` the holder's process name ("netd",
// "nfsconsole"; "" when it cannot be read).
enum class InstanceHolder { none, same_user, other_user };
InstanceHolder instance_holder(const std::string& mark, long* uid = nullptr, std::string* program = nullptr);
bool instance_send(const std::string& mark, int message);
// Takes one message waiting on the claimed descriptor; -1 when none.
int instance_receive(int listen_fd);
void instance_release(int listen_fd);

}  // namespace plat
