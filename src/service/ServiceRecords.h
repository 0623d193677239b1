#pragma once

// Every record of the service in one include, for code that speaks to several
// parts of the API.
#include "service/AccountRecords.h"
#include "service/ActionItemRecords.h"
#include "service/CalendarRecords.h"
#include "service/MeetingRecords.h"
