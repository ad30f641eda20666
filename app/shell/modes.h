// The main program's jobs, numbered by the string ids of their names; stored as the current
// write mode.
#pragma once

#define MODE_AUDIO_CD 15000
#define MODE_DATA_DISC 15001
#define MODE_DISC_BACKUP 15002
#define MODE_DISC_TO_IMAGE 15003
#define MODE_IMAGE_TO_DISC 15004
