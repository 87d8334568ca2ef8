// Placeholder until the printers table lands.
#include "printing/printcap.h"
void printcap_load() {}
