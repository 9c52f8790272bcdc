#!/bin/sh
# Example update package for POSIX systems. The program saves it as Update.exe in its own
# folder and starts it there through update.sh once it has closed. A real package would put
# the new files in place first; this one only starts the program again, which then says
# that the update succeeded.
sleep 1
exec ./vorlentix -upd
