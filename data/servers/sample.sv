# A local database server, reached over IPC: $MARQUENA/servers/sample.sv.
# One setting a line: the key, one or more tabs, the value.
ServerId		1
Schemas		sales,stock
ObjectRepository		/var/lib/marquena/sample/objects
# The database server's own settings.
DBase		/var/lib/marquena/sample
LockWait		30
TransTimeout		600
