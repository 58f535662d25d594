// A dial-up library that lacks RasEnumEntriesA and what follows it: the
// server must name the first missing call and run on without dial-up.
#include "rasapi/rasapi.h"

extern "C" {

uint32_t RasDialA(const void*, const char*, const RASDIALPARAMSA*, uint32_t, RASDIALFUNC, HRASCONN*)
{
    return RAS_ERROR_DIAL_FAILED;
}

uint32_t RasHangUpA(HRASCONN)
{
    return RAS_ERROR_INVALID_HANDLE;
}

uint32_t RasGetConnectStatusA(HRASCONN, RASCONNSTATUSA*)
{
    return RAS_ERROR_INVALID_HANDLE;
}

uint32_t RasGetErrorStringA(uint32_t, char* buffer, uint32_t size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = 0;
    return RAS_SUCCESS;
}

}  // extern "C"
