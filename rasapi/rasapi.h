/* The dial-up library "rasapi32.so": the remote-access calls that the server
 * and BLConf load by name from the program directory. Two builds implement
 * it: one over NetworkManager, shipped, and a simulated link for the tests.
 *
 * The calls, records and numbers follow the remote access service that the
 * programs were first written for, reduced to what Linux needs: a connection
 * handle is the library's own number (0 is none), so every record keeps its
 * size on any machine. Every call answers 0 or an error number (below);
 * RasGetErrorStringA gives its text. Text is zero-terminated; a record's
 * size field is set by the caller. */
#ifndef BRIMLODE_RASAPI_H
#define BRIMLODE_RASAPI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The builds export the calls below and nothing else. */
#define RASAPI_EXPORT __attribute__((visibility("default")))

typedef uint32_t HRASCONN;

#define RAS_MaxEntryName 256
#define RAS_MaxDeviceType 16
#define RAS_MaxDeviceName 128
#define RAS_MaxPhoneNumber 128
#define RAS_MaxCallbackNumber 128
#define RAS_MaxIpAddress 15
#define RAS_UNLEN 256
#define RAS_PWLEN 256
#define RAS_DNLEN 15

/* What a dial uses: the entry (the NetworkManager profile), and the user
 * name and password, which override the profile's own when not empty. */
typedef struct {
    uint32_t dwSize; /* sizeof(RASDIALPARAMSA) */
    char szEntryName[RAS_MaxEntryName + 1];
    char szPhoneNumber[RAS_MaxPhoneNumber + 1];
    char szCallbackNumber[RAS_MaxCallbackNumber + 1];
    char szUserName[RAS_UNLEN + 1];
    char szPassword[RAS_PWLEN + 1];
    char szDomain[RAS_DNLEN + 1];
} RASDIALPARAMSA;

/* One active link. */
typedef struct {
    uint32_t dwSize; /* sizeof(RASCONNA), in the first record */
    HRASCONN hrasconn;
    char szEntryName[RAS_MaxEntryName + 1];
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNA;

typedef struct {
    uint32_t dwSize; /* sizeof(RASCONNSTATUSA) */
    uint32_t rasconnstate;
    uint32_t dwError;
    char szDeviceType[RAS_MaxDeviceType + 1];
    char szDeviceName[RAS_MaxDeviceName + 1];
} RASCONNSTATUSA;

/* The IP projection of a link: its local address, dotted. */
typedef struct {
    uint32_t dwSize; /* sizeof(RASPPPIPA) */
    uint32_t dwError;
    char szIpAddress[RAS_MaxIpAddress + 1];
    char szServerIpAddress[RAS_MaxIpAddress + 1];
} RASPPPIPA;

typedef struct {
    uint32_t dwSize; /* sizeof(RASENTRYNAMEA), in the first record */
    char szEntryName[RAS_MaxEntryName + 1];
} RASENTRYNAMEA;

/* The sizes the callers of the first implementation relied on. */
#ifdef __cplusplus
static_assert(sizeof(RASDIALPARAMSA) == 1052, "RASDIALPARAMSA");
static_assert(sizeof(RASCONNA) == 412, "RASCONNA");
static_assert(sizeof(RASCONNSTATUSA) == 160, "RASCONNSTATUSA");
static_assert(sizeof(RASPPPIPA) == 40, "RASPPPIPA");
static_assert(sizeof(RASENTRYNAMEA) == 264, "RASENTRYNAMEA");
#endif

/* Connection states, as the progress notifier and RasGetConnectStatusA
 * report them. */
#define RASCS_OpenPort 0
#define RASCS_PortOpened 1
#define RASCS_ConnectDevice 2
#define RASCS_DeviceConnected 3
#define RASCS_Authenticate 6
#define RASCS_Authenticated 14
#define RASCS_Projected 18
#define RASCS_Connected 0x2000
#define RASCS_Disconnected 0x2001

/* The message number the notifier receives. */
#define WM_RASDIALEVENT 0xCCCD
/* notifier_type of RasDialA: a RasDialFunc. */
#define RAS_NOTIFIER_RASDIALFUNC 0

/* The projection RasGetProjectionInfoA knows: PPP's IP control protocol. */
#define RASP_PppIp 0x8021

/* Error numbers. */
#define RAS_SUCCESS 0
#define RAS_ERROR_INVALID_HANDLE 6          /* the link is gone */
#define RAS_ERROR_NOT_ENOUGH_MEMORY 8
#define RAS_ERROR_INVALID_PARAMETER 87
#define RAS_ERROR_BUFFER_TOO_SMALL 603      /* *size says how much is needed */
#define RAS_ERROR_INVALID_SIZE 632          /* a record's dwSize is not its size */
#define RAS_ERROR_CANNOT_FIND_PHONEBOOK_ENTRY 623
#define RAS_ERROR_PORT_NOT_AVAILABLE 633    /* the link's device is missing or busy */
#define RAS_ERROR_AUTHENTICATION_FAILURE 691
#define RAS_ERROR_DISCONNECTION 628         /* the link went down while dialling */
#define RAS_ERROR_PROJECTION_NOT_COMPLETE 730
#define RAS_ERROR_SERVICE_NOT_ACTIVE 1062   /* the system's network service is not running */
#define RAS_ERROR_DIAL_FAILED 720           /* any other failure: the text says why */

/* The progress notifier: called on a thread of the library for every state
 * of a dial; error is not 0 when the dial failed (its text from
 * RasGetErrorStringA). After RASCS_Connected, RASCS_Disconnected or an error
 * it is not called again for that dial. */
typedef void (*RASDIALFUNC)(uint32_t message, uint32_t state, uint32_t error);

/* Starts a dial of params->szEntryName and returns at once; *connection is
 * the new link's handle (also on a failure that comes later). phonebook and
 * extensions must be null. */
RASAPI_EXPORT uint32_t RasDialA(const void* extensions, const char* phonebook, const RASDIALPARAMSA* params,
                  uint32_t notifier_type, RASDIALFUNC notifier, HRASCONN* connection);
/* Takes the link down (or stops its dial) and forgets the handle. */
RASAPI_EXPORT uint32_t RasHangUpA(HRASCONN connection);
/* RAS_ERROR_INVALID_HANDLE when the link is gone. */
RASAPI_EXPORT uint32_t RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status);
/* The text of error (the words of the failure it last reported, for the
 * errors that carry the system's own), cut to fit size bytes with its zero. */
RASAPI_EXPORT uint32_t RasGetErrorStringA(uint32_t error, char* buffer, uint32_t size);
/* The entries that can be dialled; reserved and phonebook must be null.
 * *size is the bytes at entries; too few: RAS_ERROR_BUFFER_TOO_SMALL with
 * *size and *count set to what is needed. */
RASAPI_EXPORT uint32_t RasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAMEA* entries, uint32_t* size,
                         uint32_t* count);
/* projection must be RASP_PppIp and info a RASPPPIPA; *size its size.
 * RAS_ERROR_PROJECTION_NOT_COMPLETE while the link has no address yet. */
RASAPI_EXPORT uint32_t RasGetProjectionInfoA(HRASCONN connection, uint32_t projection, void* info, uint32_t* size);
/* The active links, brought up by anybody; sizes as RasEnumEntriesA. */
RASAPI_EXPORT uint32_t RasEnumConnectionsA(RASCONNA* connections, uint32_t* size, uint32_t* count);

/* Optional, looked up before the seven: 0 when the system's network service
 * is not running, so that the library counts as absent. */
RASAPI_EXPORT int RasServiceRunning(void);

#ifdef __cplusplus
}
#endif

#endif
