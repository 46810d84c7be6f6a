/*
 * Lists volumes then drives on the worker thread, then flags and signals completion.
 */
#include "app/init_thread.h"

#include "disk/drive_list.h"
#include "skin/shell_state.h"
#include "volumes/volume_enumeration.h"

void init_c::run()
{
    enumerate_volumes();
    enumerate_drives();
    startup_done = true;
    emit init_finished();
}
