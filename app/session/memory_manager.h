// The memory manager: copies memories of a side, restores them as read from the instrument
// and sets how many memories the instrument offers.
#pragma once
