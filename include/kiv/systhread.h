/* Threads, mutexes, critical regions, conditions, reader/writer locks,
   thread-local keys and named semaphores. */
#ifndef KIV_SYSTHREAD_H
#define KIV_SYSTHREAD_H

#include "kiv/types.h"

/* Declares the runtime's thread calls and the objects threads use to coordinate. A creating call
   stores its result through a pointer to the caller's variable, and later calls take that value
   itself. Mutexes and critical regions share one fallback, the global critical section, so code
   that passes null to either contends for the same lock. */
KIV_BEGIN_DECLS

typedef uint32_t systhread;                  /* a thread id; 0 means none */
/* Being a plain void pointer, this type gets no help from the compiler: a critical_region or any
   other object pointer passes unnoticed, unlike the record pointers below. */
typedef void *systhread_mutex;               /* null or (void*)-1: the global critical section */
typedef void *critical_region;               /* null or (void*)-1: the global critical section */
typedef struct systhread_cond_rec *systhread_cond;
typedef struct systhread_rwlock_rec *systhread_rwlock;
typedef struct systhread_key_rec *systhread_key;
typedef struct syssem_rec *syssem;
typedef void *(*systhread_fn)(void *arg);

KIV_API void systhread_init(void);
KIV_API long systhread_create(systhread_fn fn, void *arg, long stacksize, long priority, long flags,
                              systhread *id);
/* The exit code is an unsigned int while a systhread_fn returns a pointer, so where pointers have
   64 bits a returned address cannot come through whole; pass such results through arg. */
KIV_API long systhread_join(systhread id, unsigned int *exitcode);
KIV_API long systhread_detach(systhread id);
KIV_API long systhread_terminate(systhread id);
KIV_API void systhread_exit(long code);
KIV_API void systhread_sleep(long ms);
KIV_API systhread systhread_self(void);
KIV_API long systhread_equal(systhread a, systhread b);
KIV_API long systhread_ismainthread(void);
KIV_API long systhread_setpriority(systhread id, long priority);
KIV_API long systhread_getpriority(systhread id);
KIV_API void systhread_markasaudiothread_begin(void);
KIV_API void systhread_markasaudiothread_end(void);
KIV_API long systhread_isaudiothread(void);
KIV_API long systhread_istimerthread(void);
KIV_API void systhread_eliminatedenormals(void);

KIV_API long systhread_mutex_new(systhread_mutex *m, long flags);
/* Takes the value, so the caller's variable still holds the old pointer afterwards. Setting it to
   null does not disable later locking: null then means the global critical section. */
KIV_API void systhread_mutex_free(systhread_mutex m);
KIV_API long systhread_mutex_lock(systhread_mutex m);
KIV_API long systhread_mutex_unlock(systhread_mutex m);
KIV_API long systhread_mutex_trylock(systhread_mutex m);
KIV_API long systhread_mutex_newlock(systhread_mutex *m, long flags);

/* Returns nothing, so a caller gets no error code here, unlike systhread_mutex_new. */
KIV_API void critical_new(critical_region *r);
KIV_API void critical_free(critical_region r);
KIV_API void critical_enter(critical_region r);
KIV_API void critical_exit(critical_region r);
KIV_API long critical_tryenter(critical_region r);

KIV_API long systhread_cond_new(systhread_cond *c, void *attr);
KIV_API long systhread_cond_free(systhread_cond c);
KIV_API long systhread_cond_wait(systhread_cond c, systhread_mutex m);
KIV_API long systhread_cond_signal(systhread_cond c);
KIV_API long systhread_cond_broadcast(systhread_cond c);

KIV_API long systhread_rwlock_new(systhread_rwlock *l, long kind);
KIV_API long systhread_rwlock_free(systhread_rwlock l);
KIV_API long systhread_rwlock_rdlock(systhread_rwlock l);
KIV_API long systhread_rwlock_tryrdlock(systhread_rwlock l);
/* Readers and writers have separate release calls; pair this one with rdlock or a successful
   tryrdlock, and wrunlock with the write side. */
KIV_API long systhread_rwlock_rdunlock(systhread_rwlock l);
KIV_API long systhread_rwlock_wrlock(systhread_rwlock l);
KIV_API long systhread_rwlock_trywrlock(systhread_rwlock l);
KIV_API long systhread_rwlock_wrunlock(systhread_rwlock l);
KIV_API long systhread_rwlock_setspintime(systhread_rwlock l, double ms);
KIV_API long systhread_rwlock_getspintime(systhread_rwlock l, double *ms);

KIV_API long systhread_key_create(systhread_key *key, void (*destructor)(void *));
KIV_API long systhread_key_delete(systhread_key key);
KIV_API void *systhread_getspecific(systhread_key key);
/* Accepts a const pointer, but systhread_getspecific hands back a non-const one, so the reader
   must remember whether the data may be written. */
KIV_API long systhread_setspecific(systhread_key key, const void *value);

KIV_API long syssem_create(syssem *s, const char *name, long flags, long count);
/* Takes no count, unlike syssem_create, so an opener cannot choose the starting count. */
KIV_API long syssem_open(syssem *s, const char *name);
KIV_API long syssem_close(syssem s);
KIV_API long syssem_post(syssem s);
KIV_API long syssem_wait(syssem s);
KIV_API long syssem_trywait(syssem s);

KIV_END_DECLS

#endif
