#pragma once

class CMainFrame;

// The console's loop: window events, the single-instance channel and the end
// of the session. Returns when the window was closed or the session ended.
void run_console_loop(CMainFrame& frame, int instance_fd);
