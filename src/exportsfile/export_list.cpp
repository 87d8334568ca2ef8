// Placeholder until the list loader lands.
#include "exportsfile/export_list.h"

bool parse_export_list_line(const std::string&, ExportListEntry&) { return false; }
std::vector<ExportListEntry> load_export_list(const std::string&) { return {}; }
std::string export_list_line(const ExportListEntry&, ExportsWriter) { return ""; }
bool write_export_list(const std::string&, const std::vector<ExportListEntry>&, ExportsWriter) { return false; }
