#pragma once

// The inode table kept in the file `inodes` of the installation directory,
// so that a client's handles name the same files after a restart of the
// server. The export table must be loaded first: its roots seed the table.

// Builds the table from the saved one (a missing file is a first start);
// false only when the table cannot be made.
bool inode_table_start();
// Writes the table when it changed since it was last written.
void inode_table_save();
// Writes it once it has changed and stayed unsaved for the delay ([nfs]
// inodeSaveDelay of velta.ini, 1 to 50 seconds, 50 by default); a loop asks
// at every turn, and at least every 10 seconds.
void inode_table_save_when_due();
