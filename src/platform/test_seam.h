#pragma once

#include <functional>
#include <string>

// What the platform layer offers its tests alone.
namespace plat::test_seam {

// Runs in every file call by path between its walk and its act, with the
// place the walk reached and whether the call changes anything: a test
// stages there what a local user could do at the worst moment (swap a
// directory for a symlink). nullptr removes it.
using BetweenWalkAndAct = std::function<void(const std::string& host, bool write)>;
void set_between_walk_and_act(BetweenWalkAndAct hook);

}  // namespace plat::test_seam
