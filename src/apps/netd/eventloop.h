#pragma once

class CMainFrame;

// The server's main loop: every ready service socket is served before the
// window gets its events, and the loop sleeps in the kernel when neither has
// anything. Returns when a quit was requested.
void run_main_loop(CMainFrame& frame, int instance_fd);
