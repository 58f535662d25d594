// The calls of rasapi32.so over NetworkManager. They are called from the
// server's threads at once and must never throw into a C caller: every call
// catches what the standard library may throw (memory) and answers with an
// error number.
#include "rasapi/networkmanager/dial.h"
#include "rasapi/networkmanager/link_table.h"
#include "rasapi/networkmanager/nm_vocabulary.h"
#include "rasapi/networkmanager/nm_queries.h"
#include "rasapi/networkmanager/nmcli_run.h"
#include "rasapi/rasapi.h"

#include <string.h>

#include <new>

namespace {

// nmcli's exit code when the connection is not active (or not there).
constexpr int exit_not_found = 10;

// Copies text into a field of size bytes, cut to fit with its zero.
template <size_t size>
void put_text(char (&field)[size], const std::string& text)
{
    // For example, size 8 and a 10-character text copy 7 characters and put the zero at index 7;
    // an empty text leaves only the zero.
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(field, text.data(), n);
    field[n] = '\0';
}

// A name that does not fit its field whole cannot be dialled or compared,
// so it is not listed at all.
bool fits_entry_name(const std::string& name)
{
    // Empty names are left out too, and so are names with an embedded zero, which copying into a C
    // field would cut short.
    return !name.empty() && name.size() <= RAS_MaxEntryName && name.find('\0') == std::string::npos;
}

// The size contract of the enumerations: the first record names the record
// size; too small a buffer says what is needed.
template <typename record>
uint32_t check_records(record* records, uint32_t* size, uint32_t* count)
{
    // A null records pointer is allowed because it is how a caller asks for the room needed.
    // dwSize is read only when the buffer can hold one whole record, so the read stays inside it.
    if (!size || !count)
        return RAS_ERROR_INVALID_PARAMETER;
    if (records && *size >= sizeof(record) && records->dwSize != sizeof(record))
        return RAS_ERROR_INVALID_SIZE;
    return RAS_SUCCESS;
}

template <typename record>
bool room_for(record* records, uint32_t* size, uint32_t* count, size_t needed)
{
    // count and size are both set to what the whole list needs, whether or not it fits. For
    // example, 3 records of 40 bytes give size 120 and count 3, and a 100-byte buffer is refused.
    uint32_t bytes = static_cast<uint32_t>(needed * sizeof(record));
    *count = static_cast<uint32_t>(needed);
    if (!records || *size < bytes) {
        *size = bytes;
        return false;
    }
    *size = bytes;
    return true;
}

uint32_t failed(const nm_failure& failure)
{
    remember_words(failure.error, failure.words);
    return failure.error;
}

// Lists profiles of a known link kind in nmcli's order. The names are filtered before the room
// check, so size and count describe only the listed ones.
uint32_t enum_entries(RASENTRYNAMEA* entries, uint32_t* size, uint32_t* count)
{
    std::vector<nm_profile> profiles;
    nm_failure failure;
    if (!nm_profiles(profiles, failure))
        return failed(failure);
    std::vector<std::string> names;
    for (const nm_profile& p : profiles)
        if (find_link_kind(p.type) && fits_entry_name(p.name))
            names.push_back(p.name);
    if (!room_for(entries, size, count, names.size()))
        return RAS_ERROR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < names.size(); ++i) {
        entries[i].dwSize = sizeof(RASENTRYNAMEA);
        put_text(entries[i].szEntryName, names[i]);
    }
    return RAS_SUCCESS;
}

uint32_t enum_connections(RASCONNA* connections, uint32_t* size, uint32_t* count)
{
    std::vector<nm_active> all;
    nm_failure failure;
    if (!nm_active_connections(all, failure))
        return failed(failure);
    std::vector<nm_active> active;
    std::vector<std::string> uuids;
    // Matching entries are moved out of all, which is not read afterwards.
    for (nm_active& a : all) {
        if (find_link_kind(a.type) && fits_entry_name(a.name)) {
            uuids.push_back(a.uuid);
            active.push_back(std::move(a));
        }
    }
    // Every active link keeps one handle while it stays up, whoever
    // brought it up.
    std::vector<HRASCONN> handles;
    {
        // Within one lock, adopted records whose connection went down are dropped first. Each
        // active link then gets the handle of its record, or 0 where it has none. A failed dial's
        // record is not matched.
        std::lock_guard<std::mutex> hold(link_lock());
        forget_gone_adopted_locked(uuids);
        for (const nm_active& a : active) {
            std::shared_ptr<ras_link> record = find_link_of_uuid_locked(a.uuid);
            handles.push_back(record ? record->handle : 0);
            if (record)
                record->device = a.device;
        }
    }
    // Links still without a handle are adopted as connected records. This runs after the locked
    // block because add_link takes the lock itself. A full table ends the call with the
    // out-of-memory error.
    for (size_t i = 0; i < active.size(); ++i) {
        if (handles[i] != 0)
            continue;
        auto record = std::make_shared<ras_link>();
        record->name = active[i].name;
        record->uuid = active[i].uuid;
        record->type = active[i].type;
        record->device = active[i].device;
        record->adopted = true;
        record->state = RASCS_Connected;
        handles[i] = add_link(record);
        if (handles[i] == 0)
            return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
    // The room check comes after adoption. A first call that only asks for the size therefore
    // already creates the handles that a second call returns, as long as the links stay up.
    if (!room_for(connections, size, count, active.size()))
        return RAS_ERROR_BUFFER_TOO_SMALL;
    for (size_t i = 0; i < active.size(); ++i) {
        RASCONNA& c = connections[i];
        c.dwSize = sizeof(RASCONNA);
        c.hrasconn = handles[i];
        put_text(c.szEntryName, active[i].name);
        put_text(c.szDeviceType, active[i].type);
        put_text(c.szDeviceName, active[i].device);
    }
    return RAS_SUCCESS;
}

// Uses the record's own state while its dial runs or after it failed. Otherwise it asks
// NetworkManager for the live state of the record's uuid. A dial counts as over once Connected is
// stored, even before its thread clears dialling.
uint32_t connect_status(HRASCONN connection, RASCONNSTATUSA* status)
{
    std::shared_ptr<ras_link> record = find_link(connection);
    if (!record)
        return RAS_ERROR_INVALID_HANDLE;
    std::string uuid, type, device;
    uint32_t state, error;
    bool dialling;
    {
        std::lock_guard<std::mutex> hold(link_lock());
        uuid = record->uuid;
        type = record->type;
        device = record->device;
        state = record->state;
        error = record->error;
        dialling = record->dialling && state != RASCS_Connected;
    }
    // A dial under way or ended in an error is told as it stands.
    if (!dialling && error == 0) {
        std::vector<nm_active> active;
        nm_failure failure;
        if (!nm_active_connections(active, failure))
            return failed(failure);
        const nm_active* mine = nullptr;
        for (const nm_active& a : active)
            if (a.uuid == uuid)
                mine = &a;
        // A connection that is no longer active makes the handle invalid, although its record is
        // still in the table.
        if (!mine)
            return RAS_ERROR_INVALID_HANDLE;
        device = mine->device;
        // Any other state, such as activating, is shown as RASCS_ConnectDevice.
        state = mine->state == "activated"      ? RASCS_Connected
                : mine->state == "deactivating" ? RASCS_Disconnected
                                                : RASCS_ConnectDevice;
    }
    status->rasconnstate = state;
    status->dwError = error;
    put_text(status->szDeviceType, type);
    put_text(status->szDeviceName, device);
    return RAS_SUCCESS;
}

// The profile a link is of, once its dial has found it; empty before.
std::string uuid_of(const ras_link& record)
{
    std::lock_guard<std::mutex> hold(link_lock());
    return record.uuid;
}

// Only an IPv4 address is given, and the server address is left empty. A link whose profile is not
// yet known, or whose connection has no IPv4 address yet, answers
// RAS_ERROR_PROJECTION_NOT_COMPLETE so the caller can ask again.
uint32_t projection(HRASCONN connection, RASPPPIPA* info)
{
    std::shared_ptr<ras_link> record = find_link(connection);
    if (!record)
        return RAS_ERROR_INVALID_HANDLE;
    std::string uuid = uuid_of(*record);
    if (uuid.empty())
        return RAS_ERROR_PROJECTION_NOT_COMPLETE;
    std::string address;
    nm_failure failure;
    if (!nm_address(uuid, address, failure))
        return failed(failure);
    if (address.empty())
        return RAS_ERROR_PROJECTION_NOT_COMPLETE;
    info->dwError = 0;
    put_text(info->szIpAddress, address);
    info->szServerIpAddress[0] = '\0';
    return RAS_SUCCESS;
}

// The record leaves the table first, which stops its dial. Unless this is called from the dial
// thread, it also waits for the dial to end before asking NetworkManager to bring the connection
// down. A dial that never found its profile has no uuid and nothing to bring down.
uint32_t hang_up(HRASCONN connection)
{
    std::shared_ptr<ras_link> record = remove_link(connection);
    if (!record)
        return RAS_ERROR_INVALID_HANDLE;
    std::string uuid = uuid_of(*record);
    if (uuid.empty())
        return RAS_SUCCESS;
    // Twice the usual query time: 20 s.
    nmcli_result down = nmcli_run({"connection", "down", "uuid", uuid}, nm_query_ms * 2);
    // Exit 10 means the connection was not active, which counts as hung up.
    if (down.status == 0 || down.status == exit_not_found)
        return RAS_SUCCESS;
    nm_failure failure;
    nm_fail(down, failure);
    return failed(failure);
}

}  // namespace

extern "C" {

RASAPI_EXPORT int RasServiceRunning(void)
{
    try {
        // Failing to ask, or nmcli failing, both count as not running.
        return nm_running() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

RASAPI_EXPORT uint32_t RasDialA(const void* extensions, const char* phonebook, const RASDIALPARAMSA* params,
                                uint32_t notifier_type, RASDIALFUNC notifier, HRASCONN* connection)
{
    // Only the plain function notifier is accepted, and extensions and a phonebook path must be
    // null.
    if (extensions || phonebook || !params || !connection || !notifier || notifier_type != RAS_NOTIFIER_RASDIALFUNC)
        return RAS_ERROR_INVALID_PARAMETER;
    if (params->dwSize != sizeof(RASDIALPARAMSA))
        return RAS_ERROR_INVALID_SIZE;
    *connection = 0;
    // The handle is already 0 here, so a failure inside start_dial leaves the caller no handle.
    try {
        return start_dial(*params, notifier, connection);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasHangUpA(HRASCONN connection)
{
    try {
        return hang_up(connection);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasGetConnectStatusA(HRASCONN connection, RASCONNSTATUSA* status)
{
    if (!status)
        return RAS_ERROR_INVALID_PARAMETER;
    if (status->dwSize != sizeof(RASCONNSTATUSA))
        return RAS_ERROR_INVALID_SIZE;
    try {
        return connect_status(connection, status);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasGetErrorStringA(uint32_t error, char* buffer, uint32_t size)
{
    if (!buffer || size == 0)
        return RAS_ERROR_INVALID_PARAMETER;
    try {
        // Words remembered from the last failure with this number come first, and the fixed text
        // second. A number with neither is an invalid parameter. The text is cut to size - 1
        // characters plus the zero.
        std::string text = remembered_words(error);
        if (text.empty()) {
            const char* fixed = default_error_text(error);
            if (!fixed)
                return RAS_ERROR_INVALID_PARAMETER;
            text = fixed;
        }
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return RAS_SUCCESS;
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasEnumEntriesA(const char* reserved, const char* phonebook, RASENTRYNAMEA* entries,
                                       uint32_t* size, uint32_t* count)
{
    if (reserved || phonebook)
        return RAS_ERROR_INVALID_PARAMETER;
    if (uint32_t bad = check_records(entries, size, count))
        return bad;
    try {
        return enum_entries(entries, size, count);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasGetProjectionInfoA(HRASCONN connection, uint32_t projection_kind, void* info,
                                             uint32_t* size)
{
    if (projection_kind != RASP_PppIp || !info || !size)
        return RAS_ERROR_INVALID_PARAMETER;
    // Too small a size is answered with the size needed before dwSize is read, so that read stays
    // within the caller's buffer.
    if (*size < sizeof(RASPPPIPA)) {
        *size = sizeof(RASPPPIPA);
        return RAS_ERROR_BUFFER_TOO_SMALL;
    }
    auto* ip = static_cast<RASPPPIPA*>(info);
    if (ip->dwSize != sizeof(RASPPPIPA))
        return RAS_ERROR_INVALID_SIZE;
    try {
        return projection(connection, ip);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}

RASAPI_EXPORT uint32_t RasEnumConnectionsA(RASCONNA* connections, uint32_t* size, uint32_t* count)
{
    // The same size contract as RasEnumEntriesA: a null buffer asks for the room needed.
    if (uint32_t bad = check_records(connections, size, count))
        return bad;
    try {
        return enum_connections(connections, size, count);
    } catch (const std::bad_alloc&) {
        return RAS_ERROR_NOT_ENOUGH_MEMORY;
    }
}
}
