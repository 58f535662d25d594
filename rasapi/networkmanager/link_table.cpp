/*
 * Keeps the process-wide table of links behind one mutex, which the other files reach through
 * link_lock(). Handles count up from 1, skipping 0 and any still in use, and at most 64 records
 * are held. Removing a record sets its stop flag and joins its dial thread, except when the caller
 * is that thread itself. Such threads are parked in ended and joined by the next add or remove
 * made from another thread, or at unload. The table also maps each error number to the words of
 * its last failure.
 */
#include "rasapi/networkmanager/link_table.h"

#include <algorithm>
#include <map>

namespace {

// Far more than a machine has dial-up links; bounds what a host that never
// hangs up can make the library hold.
constexpr size_t max_links = 64;

struct link_table {
    std::mutex lock;
    std::vector<std::shared_ptr<ras_link>> links;
    std::vector<std::thread> ended;  // threads that hung up their own link
    // One entry per error number; each new failure with that number replaces the earlier words.
    std::map<uint32_t, std::string> words;
    // The next handle to try. After wrapping round it can reach 0, which add_link skips.
    HRASCONN next = 1;

    // At unload: every dial stops and every thread ends before the code goes.
    ~link_table()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> hold(lock);
            for (std::shared_ptr<ras_link>& l : links) {
                l->stop = true;
                if (l->thread.joinable())
                    threads.push_back(std::move(l->thread));
            }
            for (std::thread& t : ended)
                threads.push_back(std::move(t));
            ended.clear();
        }
        // Joined outside the lock, since a dial thread takes the lock itself before it ends. A
        // thread that is running this destructor is detached, because a thread cannot join itself.
        for (std::thread& t : threads)
            if (t.get_id() != std::this_thread::get_id())
                t.join();
            else
                t.detach();
    }
};

link_table table;

// Joins the threads that hung up their own link: they only had to return.
void join_ended()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> hold(table.lock);
        for (auto t = table.ended.begin(); t != table.ended.end();) {
            // The calling thread's own entry is left for a later caller, since a thread cannot
            // join itself.
            if (t->get_id() == std::this_thread::get_id()) {
                ++t;
                continue;
            }
            threads.push_back(std::move(*t));
            t = table.ended.erase(t);
        }
    }
    for (std::thread& t : threads)
        t.join();
}

bool handle_in_use(HRASCONN handle)
{
    for (const std::shared_ptr<ras_link>& l : table.links)
        if (l->handle == handle)
            return true;
    return false;
}

}  // namespace

std::mutex& link_lock()
{
    return table.lock;
}

HRASCONN add_link(const std::shared_ptr<ras_link>& record)
{
    join_ended();
    std::lock_guard<std::mutex> hold(table.lock);
    if (table.links.size() >= max_links)
        return 0;
    // For example, with next at 5 and handle 5 still held, 6 is given. At most 64 handles are in
    // use, so the loop finds a free one.
    while (table.next == 0 || handle_in_use(table.next))
        ++table.next;
    record->handle = table.next++;
    table.links.push_back(record);
    return record->handle;
}

std::shared_ptr<ras_link> find_link(HRASCONN handle)
{
    std::lock_guard<std::mutex> hold(table.lock);
    for (const std::shared_ptr<ras_link>& l : table.links)
        if (l->handle == handle)
            return l;
    return nullptr;
}

std::shared_ptr<ras_link> remove_link(HRASCONN handle)
{
    std::shared_ptr<ras_link> record;
    std::thread thread;
    {
        std::lock_guard<std::mutex> hold(table.lock);
        auto found = std::find_if(table.links.begin(), table.links.end(),
                                  [&](const std::shared_ptr<ras_link>& l) { return l->handle == handle; });
        if (found == table.links.end())
            return nullptr;
        record = *found;
        table.links.erase(found);
        // Set under the lock, so from here on the dial reports nothing further.
        record->stop = true;
        thread = std::move(record->thread);
        // A notifier that hangs up its own dial runs on the dial thread.
        if (thread.joinable() && thread.get_id() == std::this_thread::get_id())
            table.ended.push_back(std::move(thread));
    }
    // Joined after the lock is released, since the dial thread needs the lock to finish.
    if (thread.joinable())
        thread.join();
    join_ended();
    return record;
}

std::shared_ptr<ras_link> find_link_of_uuid_locked(const std::string& uuid)
{
    for (const std::shared_ptr<ras_link>& l : table.links)
        if (l->uuid == uuid && l->error == 0)
            return l;
    return nullptr;
}

void forget_gone_adopted_locked(const std::vector<std::string>& active_uuids)
{
    // Only adopted records are dropped; a dialled record stays until its handle is hung up.
    std::erase_if(table.links, [&](const std::shared_ptr<ras_link>& l) {
        return l->adopted &&
               std::find(active_uuids.begin(), active_uuids.end(), l->uuid) == active_uuids.end();
    });
}

void remember_words(uint32_t error, const std::string& words)
{
    std::lock_guard<std::mutex> hold(table.lock);
    table.words[error] = words;
}

std::string remembered_words(uint32_t error)
{
    std::lock_guard<std::mutex> hold(table.lock);
    auto found = table.words.find(error);
    return found == table.words.end() ? std::string() : found->second;
}
