/* Kernel routines that are privileged inlines on x64 (they read CR8, KUSER_SHARED_DATA or GS).
   The user-mode build against the kernel double routes them to its own functions; the
   kernel build uses the real ones. Include after the DDK headers. */
#ifndef NXP_KSHIM_H
#define NXP_KSHIM_H

#ifdef NXP_KERNEL_DOUBLE
KIRQL NTAPI KdShimGetCurrentIrql(VOID);
VOID NTAPI KdShimQuerySystemTime(PLARGE_INTEGER CurrentTime);
PKTHREAD NTAPI KdShimGetCurrentThread(VOID);

#undef KeGetCurrentIrql
#define KeGetCurrentIrql() KdShimGetCurrentIrql()
#undef KeQuerySystemTime
#define KeQuerySystemTime(t) KdShimQuerySystemTime(t)
#undef KeGetCurrentThread
#define KeGetCurrentThread() KdShimGetCurrentThread()
#endif

#endif
