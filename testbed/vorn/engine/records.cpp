/*
 * Turns the library's C++ results into linked C records and reads a caller's request records back
 * into C++ structures. Each outgoing function builds its records and strings in a fresh Arena and
 * hands that to publish, which files it under the address of the first record. release_record
 * looks the address up and frees the whole graph at once. The registry is the shared state: its
 * mutex is held for lookups and changes, but not while a graph is built.
 */
#include "records.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace vorn {

namespace {

// The virtual destructor lets one vector own boxes of different record types and destroy each
// correctly.
struct Holder {
    virtual ~Holder() = default;
};
template <typename T>
struct Box : Holder {
    // The empty braces zero a plain C record, so next pointers and fields nobody fills start as
    // null or 0. The chain builders rely on this for their terminator.
    T value{};
};

// Each record has its own heap block, so growth of blocks_ moves the owning pointers but never a
// record that others already point to.
class Arena {
  public:
    template <typename T>
    T* make() {
        auto box = std::make_unique<Box<T>>();
        T* p = &box->value;
        blocks_.push_back(std::move(box));
        return p;
    }
    // A deque keeps its elements in place on push_back, so earlier data() pointers stay valid. A
    // vector would move short strings, whose characters lie inside the string object.
    char* text(const std::string& s) {
        texts_.push_back(s);
        return texts_.back().data();
    }

  private:
    std::vector<std::unique_ptr<Holder>> blocks_;
    std::deque<std::string> texts_;
};

// Users of the registry lock this first, so it is constructed before the map and, as function
// statics go, destroyed after it.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}

// Results by their first record; destroyed with the library.
std::map<const void*, std::unique_ptr<Arena>>& registry() {
    static std::map<const void*, std::unique_ptr<Arena>> r;
    return r;
}

// root must lie in arena. Moving the unique_ptr leaves the records where they are, so root stays
// valid; if the map insertion throws, the arena still frees everything.
template <typename T>
T* publish(std::unique_ptr<Arena> arena, T* root) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    registry()[root] = std::move(arena);
    return root;
}

// tail points at the link to fill next: first head, then the next field of the last entry. The
// input order is kept without a special case for the first entry, and empty refs give null.
template <typename Entry, typename Fill>
Entry* chain(Arena& a, const std::vector<NamedRef>& refs, Fill fill) {
    Entry* head = nullptr;
    Entry** tail = &head;
    for (const auto& r : refs) {
        Entry* e = a.make<Entry>();
        fill(*e, r);
        *tail = e;
        tail = &e->next;
    }
    return head;
}

sw_string_list* texts_chain(Arena& a, const std::vector<std::string>& texts) {
    sw_string_list* head = nullptr;
    sw_string_list** tail = &head;
    for (const auto& t : texts) {
        sw_string_list* e = a.make<sw_string_list>();
        e->text = a.text(t);
        *tail = e;
        tail = &e->next;
    }
    return head;
}

sw_module* package_record(Arena& a, const PackageNode& n) {
    sw_module* m = a.make<sw_module>();
    m->type = SW_REC_PACKAGE;
    m->desc_type = 0;
    m->name = a.text(n.name);
    m->version = a.text(n.version);
    // An absent instance becomes null, not "", unlike name and version, which are set even when
    // empty.
    m->instance = n.instance.empty() ? nullptr : a.text(n.instance);
    m->arch = texts_chain(a, n.arch);
    m->pkg_kind = n.kind;
    m->template_path = n.template_path.empty() ? nullptr : a.text(n.template_path);
    // The first patch appears twice: for patches {A, B}, patch_id is A and the chain is A, B.
    m->patch_id = n.patches.empty() ? nullptr : a.text(n.patches.front());
    m->patches = texts_chain(a, n.patches);
    // Further instances hang below list1 and are linked through their own next, which is free
    // until the caller links this record. The recursion never returns null, so (*tail)->next can
    // be taken at once.
    sw_module** tail = &m->list1;
    for (const auto& more : n.more) {
        *tail = package_record(a, more);
        tail = &(*tail)->next;
    }
    return m;
}

std::string text_of(const char* s) {
    return s ? s : "";
}

}  // namespace

sw_service_list* service_list_record(const ServiceListing& listing) {
    auto a = std::make_unique<Arena>();
    sw_service_list* list = a->make<sw_service_list>();
    // Counts the services alone; locales and metaclusters end at their null next.
    list->count = static_cast<int>(listing.services.size());
    sw_service** tail = &list->services;
    for (const auto& s : listing.services) {
        sw_service* e = a->make<sw_service>();
        e->os_name = a->text(s.os);
        e->version = a->text(s.version);
        e->isa = a->text(s.isa);
        e->platform = a->text(s.platform);
        *tail = e;
        tail = &e->next;
    }
    Arena& ar = *a;
    list->locales = chain<sw_locale>(ar, listing.locales, [&](sw_locale& e, const NamedRef& r) {
        e.name = ar.text(r.name);
        e.os_name = ar.text(r.os);
        e.version = ar.text(r.version);
        e.isa = ar.text(r.isa);
    });
    list->metaclusters =
        chain<sw_metacluster>(ar, listing.metaclusters, [&](sw_metacluster& e, const NamedRef& r) {
            e.name = ar.text(r.name);
            e.os_name = ar.text(r.os);
            e.version = ar.text(r.version);
            e.isa = ar.text(r.isa);
        });
    return publish(std::move(a), list);
}

sw_string_list* string_list_record(const std::vector<std::string>& texts) {
    auto a = std::make_unique<Arena>();
    sw_string_list* head = texts_chain(*a, texts);
    // With no first record there is no address to register, so an empty list is returned as null
    // and the arena goes with this scope.
    if (!head) return nullptr;
    return publish(std::move(a), head);
}

sw_createroot_info* createroot_record(const CreateRootInfo& info) {
    auto a = std::make_unique<Arena>();
    sw_createroot_info* r = a->make<sw_createroot_info>();
    r->root_kbytes = info.kbytes;
    sw_pkg_source** src = &r->package_sources;
    for (const auto& s : info.sources) {
        sw_pkg_source* e = a->make<sw_pkg_source>();
        e->directory = a->text(s);
        *src = e;
        src = &e->next;
    }
    sw_fs_entry** fs = &r->filesystems;
    for (const auto& f : info.filesystems) {
        sw_fs_entry* e = a->make<sw_fs_entry>();
        e->mount_point = a->text(f.mount_point);
        e->server_path = a->text(f.server_path);
        *fs = e;
        fs = &e->next;
    }
    return publish(std::move(a), r);
}

// The media record is the head and the products follow it through next, not below it; each product
// holds its packages under sub. A root without products gives the media record alone.
sw_module* description_record(const InstalledDescription& d) {
    auto a = std::make_unique<Arena>();
    sw_module* media = a->make<sw_module>();
    media->type = SW_REC_DESCRIPTION;
    media->desc_type = SW_DESC_MEDIA;
    media->name = a->text(d.root);
    media->directory = a->text(d.root);
    sw_module** tail = &media->next;
    for (const auto& p : d.products) {
        sw_module* m = a->make<sw_module>();
        m->type = SW_REC_DESCRIPTION;
        m->desc_type = SW_DESC_PRODUCT;
        m->name = a->text(p.name);
        m->version = a->text(p.version);
        m->arch = texts_chain(*a, p.arch);
        sw_module** sub = &m->sub;
        for (const auto& pkg : p.packages) {
            *sub = package_record(*a, pkg);
            sub = &(*sub)->next;
        }
        *tail = m;
        tail = &m->next;
    }
    return publish(std::move(a), media);
}

// kind tells which member of details is filled: the space chain for kErrSpace, otherwise the
// texts. Without shortages or texts the member stays null.
sw_error_info* error_record(const Failure& f) {
    auto a = std::make_unique<Arena>();
    sw_error_info* e = a->make<sw_error_info>();
    e->kind = f.kind();
    if (f.kind() == kErrSpace) {
        sw_space_entry** tail = &e->details.space;
        for (const auto& s : f.shortages()) {
            sw_space_entry* entry = a->make<sw_space_entry>();
            entry->text1 = a->text(s.mount_point);
            entry->text2 = a->text(s.directory);
            entry->first = s.available_kb;
            entry->second = s.needed_kb;
            entry->flag = s.unusable ? 1 : 0;
            *tail = entry;
            tail = &entry->next;
        }
    } else if (!f.texts().empty()) {
        sw_error_texts* t = a->make<sw_error_texts>();
        // Six texts are cut to the first four; with two, slots 2 and 3 stay null.
        for (size_t i = 0; i < 4 && i < f.texts().size(); ++i) t->text[i] = a->text(f.texts()[i]);
        e->details.texts = t;
    }
    return publish(std::move(a), e);
}

sw_error_info* plain_error_record(int kind) {
    auto a = std::make_unique<Arena>();
    sw_error_info* e = a->make<sw_error_info>();
    e->kind = kind;
    return publish(std::move(a), e);
}

// Only the address of a first record is registered, so a pointer to an inner record finds nothing.
void release_record(const void* result) {
    if (!result) return;
    // Declared before the lock, so it is destroyed after the unlock and the arena is freed outside
    // the mutex. The entry is erased before that, so a reused address cannot meet a stale key.
    std::unique_ptr<Arena> gone;
    std::lock_guard<std::mutex> lock(registry_mutex());
    auto it = registry().find(result);
    if (it == registry().end()) return;
    gone = std::move(it->second);
    registry().erase(it);
}

std::size_t records_held() {
    std::lock_guard<std::mutex> lock(registry_mutex());
    return registry().size();
}

ServiceRef service_from_record(const sw_service* s) {
    if (!s) return {};
    return {text_of(s->os_name), text_of(s->version), text_of(s->isa), text_of(s->platform)};
}

// Services stay with their media record, while the locales and metaclusters of all media are
// gathered in two lists for the whole request.
ModificationRequest request_from_record(const sw_mod_spec* spec) {
    if (!spec) throw Failure(kErrRequest, {}, "no modification request");
    ModificationRequest r;
    r.kind = spec->kind;
    std::set<const void*> seen;  // a request graph that loops is malformed
    // Meeting any address a second time throws, which ends a looping chain. It also refuses a
    // service chain shared by two media records.
    auto visit = [&](const void* p) {
        if (!seen.insert(p).second) throw Failure(kErrRequest, {}, "the request's chains loop");
    };
    std::set<const void*> chains;
    for (const sw_media* m = spec->media; m; m = m->next) {
        visit(m);
        MediaRequest mr;
        mr.mode = m->mode;
        mr.path = text_of(m->path);
        for (const sw_service* s = m->services; s; s = s->next) {
            visit(s);
            mr.services.push_back(service_from_record(s));
        }
        r.media.push_back(std::move(mr));
        // Media records may share one locale chain. The first inserts its head and reads it; for
        // the second the insert fails, so the chain is neither duplicated nor taken for a loop.
        // Metaclusters work the same way.
        if (m->locales && chains.insert(m->locales).second)
            for (const sw_locale* l = m->locales; l; l = l->next) {
                visit(l);
                r.locales.push_back(
                    {text_of(l->name), text_of(l->os_name), text_of(l->version), text_of(l->isa)});
            }
        if (m->metaclusters && chains.insert(m->metaclusters).second)
            for (const sw_metacluster* c = m->metaclusters; c; c = c->next) {
                visit(c);
                r.metaclusters.push_back(
                    {text_of(c->name), text_of(c->os_name), text_of(c->version), text_of(c->isa)});
            }
    }
    // text_of has turned a null name into "", so missing and empty names are both refused here.
    for (const auto& l : r.locales)
        if (l.name.empty()) throw Failure(kErrRequest, {}, "a locale entry has no name");
    for (const auto& m : r.metaclusters)
        if (m.name.empty()) throw Failure(kErrRequest, {}, "a metacluster entry has no name");
    return r;
}

}  // namespace vorn
