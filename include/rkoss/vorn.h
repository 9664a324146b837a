/*
 * Records and calls of the install library family (libvorncommon.so,
 * libvornsoft.so, libvornsvc.so and their companions), as this library and the
 * family exchange them. The layout is a binary interface: the family is loaded
 * at run time and built separately against this header. Plain C on purpose.
 */
#ifndef RKOSS_VORN_H
#define RKOSS_VORN_H

#ifdef __cplusplus
extern "C" {
#endif

/* One OS service: a chain link of a service list or of a modification request. */
typedef struct sw_service {
    struct sw_service* next;
    char* os_name;
    char* version;
    char* isa;
    char* platform;
    long reserved; /* 0 */
} sw_service;

/* A locale or metacluster offered by (or requested for) one service. */
typedef struct sw_locale {
    struct sw_locale* next;
    char* name;
    long reserved; /* 0 */
    char* os_name;
    char* version;
    char* isa;
} sw_locale;

typedef struct sw_metacluster {
    struct sw_metacluster* next;
    char* name;
    long reserved; /* 0 */
    char* os_name;
    char* version;
    char* isa;
} sw_metacluster;

typedef struct sw_service_list {
    int count;
    sw_service* services;
    sw_locale* locales;
    sw_metacluster* metaclusters;
} sw_service_list;

/* A chain of texts, e.g. the platform names of a service. */
typedef struct sw_string_list {
    struct sw_string_list* next;
    char* text;
} sw_string_list;

/* Error details of kind 1: one entry per file system short of space. */
typedef struct sw_space_entry {
    struct sw_space_entry* next;
    char* text1; /* the file system's mount point */
    char* text2; /* the directory of the service that needs it */
    long long first;  /* kilobytes available */
    long long second; /* kilobytes needed */
    int flag;         /* non-zero: the file system cannot be used at all */
} sw_space_entry;

/* Error details of kinds 2 (two texts) and 9 (four texts). */
typedef struct sw_error_texts {
    char* text[4];
} sw_error_texts;

/* Error details naming a service (name, version, ISA). */
typedef struct sw_error_service {
    char* os_name;
    char* version;
    char* isa;
} sw_error_service;

enum {
    SW_ERR_SPACE = 1,
    SW_ERR_TEXTS2 = 2,
    SW_ERR_TEXTS4 = 9
};

typedef struct sw_error_info {
    int kind;
    union {
        sw_space_entry* space;    /* kind 1 */
        sw_error_texts* texts;    /* kinds 2 and 9 */
        sw_error_service* service;
        void* other;
    } details;
} sw_error_info;

/* Modification request: one media entry per distinct media path. */
typedef struct sw_media {
    struct sw_media* next;
    int mode; /* 1 */
    char* path;
    sw_service* services;
    long reserved; /* 0 */
    sw_locale* locales;
    sw_metacluster* metaclusters;
} sw_media;

enum { SW_MOD_ADD = 1, SW_MEDIA_MODE_INSTALL = 1 };

typedef struct sw_mod_spec {
    int kind; /* SW_MOD_ADD */
    sw_media* media;
} sw_mod_spec;

/* What creating one client root of a service needs. */
typedef struct sw_pkg_source {
    struct sw_pkg_source* next;
    char* directory;
} sw_pkg_source;

typedef struct sw_fs_entry {
    struct sw_fs_entry* next;
    char* mount_point;
    char* server_path;
} sw_fs_entry;

typedef struct sw_createroot_info {
    long long root_kbytes;
    sw_pkg_source* package_sources;
    sw_fs_entry* filesystems;
} sw_createroot_info;

/*
 * Installed-software description returned by load_installed: a chain of
 * records, a media record first, then product records; each product holds a
 * tree of package records.
 */
enum {
    SW_REC_PACKAGE = 0,
    SW_REC_DESCRIPTION = 3,
    SW_DESC_MEDIA = 6,
    SW_DESC_PRODUCT = 7,
    SW_PKG_SHARED = 0,  /* installed into the service's shared /usr area */
    SW_PKG_SPOOLED = 4  /* spooled for client roots */
};

typedef struct sw_module {
    struct sw_module* next; /* next record on the same level */
    struct sw_module* sub;  /* sub-records, walked after the record itself */
    int type;               /* SW_REC_* */
    int desc_type;          /* SW_DESC_* for description records */
    char* name;             /* media: its directory; product: OS name; package: name */
    char* version;
    char* instance;         /* package instance name, or null */
    sw_string_list* arch;   /* architectures, e.g. "sparc.all", "sparc.kel4u" */
    char* directory;        /* media: root directory of the description */
    int pkg_kind;           /* SW_PKG_* for packages */
    char* template_path;    /* spooled package: its directory in the template */
    char* patch_id;         /* identifier of the patch that delivered it, or null */
    struct sw_module* list1; /* further package lists of a package */
    struct sw_module* list2;
    sw_string_list* patches; /* every patch identifier of a package, patch_id first */
} sw_module;

/* Settings of an admin file, in the family's order. */
enum { SW_ADMIN_SETTINGS = 11 };

/* Function types of the calls bound by name. */
typedef char* (*vorn_get_rootdir_fn)(void);
typedef int (*vorn_StringListCount_fn)(sw_string_list*);

typedef void (*vorn_unload_media_fn)(sw_module*);
typedef void (*vorn_set_is_upgrade_fn)(int);
typedef int (*vorn_admin_write_fn)(int, char**);
typedef char* (*vorn_getset_admin_file_fn)(int);
typedef sw_module* (*vorn_load_installed_fn)(const char*, int);
typedef void (*vorn_set_disklessclient_mode_fn)(void);
typedef void (*vorn_unset_disklessclient_mode_fn)(void);

typedef int (*vorn_execute_service_modification_fn)(sw_mod_spec*, sw_error_info**);
typedef sw_createroot_info* (*vorn_get_createroot_info_fn)(sw_service*, sw_error_info**);
typedef void (*vorn_free_createroot_info_fn)(sw_createroot_info*);
typedef sw_service_list* (*vorn_list_installed_services_fn)(sw_error_info**);
typedef sw_service_list* (*vorn_list_available_services_fn)(const char*, sw_error_info**);
typedef void (*vorn_free_service_list_fn)(sw_service_list*);
typedef sw_string_list* (*vorn_list_avail_svc_platforms_fn)(const char*, sw_service*,
                                                            sw_error_info**);
typedef sw_string_list* (*vorn_list_installed_svc_platforms_fn)(sw_service*, sw_error_info**);
typedef void (*vorn_free_platform_list_fn)(sw_string_list*);
typedef void (*vorn_free_error_info_fn)(sw_error_info*);

/* Callbacks the family calls in the process that loaded it. */
void interactive_pkgadd(void);
void interactive_pkgrm(void);
int start_pkgadd(void);
int end_pkgadd(void);
void progress_init(void);
void progress_done(void);
void progress_cleanup(void);
void cleanup_and_exit(int status);

#ifdef __cplusplus
}
#endif

#endif /* RKOSS_VORN_H */
