// Placeholder until the file layer lands.
#include "nfs/fileio.h"
void time_init() {}
int hour_adjust() { return 0; }
void write_close() {}
