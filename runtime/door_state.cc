#include "runtime/door_state.h"

namespace {

constexpr DoorState kDoorStateAtStart = {
    /*ansi=*/false,
    /*local_mode=*/true,
    /*carrier_watch=*/true,
    /*time_limit_watch=*/false,
    /*quiet=*/false,
    /*monochrome=*/false,
    /*drop_file_read=*/false,
    /*config_read=*/false,
    /*node=*/0,
    /*bbs_directory=*/{},
    /*saved_screen_mode=*/3,
    /*saved_text_attribute=*/7,
    /*time_limit=*/0,
    /*start_hour=*/0,
    /*start_minute=*/0,
};

}  // namespace

DoorState door = kDoorStateAtStart;

void DoorStateReset() {
  door = kDoorStateAtStart;
}
