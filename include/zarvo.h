/* Umbrella header: everything a camera firmware needs to link libzarvo.so. */
#ifndef ZARVO_H
#define ZARVO_H

#include "zarvo_export.h"
#include "zarvo_log.h"
#include "zarvo_media.h"
#include "zarvo_stream.h"
#include "zarvo_event.h"
#include "zarvo_host.h"
#include "zarvo_records.h"
#include "zarvo_lifecycle.h"
#include "zarvo_settings.h"
#include "zarvo_gateway_settings.h"
#include "zarvo_console.h"
#include "zarvo_device_control.h"
#include "zarvo_playback.h"
#include "zarvo_version.h"
#include "zarvo_mp4.h"
#include "zarvo_upgrade.h"

#endif
