/*
 * Defines the ioctl contract between a caller and the display and ION drivers: request numbers,
 * operation codes and the C structures passed by pointer with them. A calibration request fills
 * msmfb_mdp_pp, whose op tells which union member holds the payload. An overlay is set first, and
 * the id it gets is then used to play and unset it. The assertions at the end, compiled in C++
 * only, tie the layouts to the sizes inside the request numbers.
 */
#pragma once
// Requests of the framebuffer, MSM display and ION drivers as the display
// calibration service issues them. The request numbers carry the argument
// sizes of the handset's 32-bit ABI.

#include <linux/fb.h>
#include <stddef.h>
#include <stdint.h>

#define MSMFB_NOTIFY_UPDATE 0xC0046D92u
// Bits 16 to 29 of a request hold its argument size: 0xC1546D87 carries 0x154, the 340 bytes of
// mdp_overlay, so resizing a structure breaks its match with the number.
#define MSMFB_OVERLAY_SET 0xC1546D87u
#define MSMFB_OVERLAY_UNSET 0x40046D88u
#define MSMFB_OVERLAY_PLAY 0x40686D89u
#define MSMFB_MDP_PP 0xC1306D9Cu
#define ION_IOC_ALLOC 0xC0144900u
#define ION_IOC_MAP 0xC0084902u
#define ION_IOC_FREE 0xC0044901u

// Post-processing operations.
#define MDP_PP_CALIB_BUFFER 12u
#define MDP_PP_CALIB_STATE 13u
// Calibration buffer directions.
#define MDP_PP_CALIB_READ 2u
#define MDP_PP_CALIB_WRITE 4u
// Calibration states.
#define MDP_CALIB_UNBLANK 1u
#define MDP_CALIB_ENTER 2u
#define MDP_CALIB_EXIT 3u
#define MDP_CALIB_BLANK 4u

// Asks MSMFB_OVERLAY_SET for a new overlay.
#define MSMFB_NEW_REQUEST 0xFFFFFFFFu

struct mdp_img {
  uint32_t width;
  uint32_t height;
  uint32_t format;
};

struct mdp_rect {
  uint32_t x;
  uint32_t y;
  uint32_t w;
  uint32_t h;
};

struct mdp_overlay {
  struct mdp_img src;
  struct mdp_rect src_rect;
  struct mdp_rect dst_rect;
  uint32_t z_order;
  uint32_t is_fg;
  uint32_t alpha;
  uint32_t blend_op;
  uint32_t transp_mask;
  uint32_t flags;
  uint32_t id;
  uint8_t reserved[268];
};

struct msmfb_overlay_data {
  uint32_t id;
  uint32_t offset;
  int32_t memory_id;
  int32_t data_id;
  uint32_t flags;
  uint8_t reserved[84];
};

struct mdp_calib_state {
  uint32_t ops;
  uint32_t state;
  uint32_t reserved;
};

struct mdp_calib_buffer {
  uint32_t ops;
  uint32_t size;
  // Pointer-sized, so msmfb_mdp_pp has the 304-byte layout of 0xC1306D9C (0x130) only when
  // pointers take 4 bytes.
  uint32_t* buffer;
};

struct msmfb_mdp_pp {
  uint32_t op;
  union {
    struct mdp_calib_state calib_state;
    struct mdp_calib_buffer calib_buffer;
    uint8_t raw[300];
  } data;
};

struct ion_allocation_data {
  uint32_t len;
  uint32_t align;
  uint32_t heap_mask;
  uint32_t flags;
  int32_t handle;
};

struct ion_fd_data {
  int32_t handle;
  int32_t fd;
};

struct ion_handle_data {
  int32_t handle;
};

#ifdef __cplusplus
static_assert(FBIOGET_VSCREENINFO == 0x4600 && FBIOPAN_DISPLAY == 0x4606);
static_assert(sizeof(mdp_overlay) == 340 && offsetof(mdp_overlay, id) == 68);
static_assert(offsetof(mdp_overlay, src_rect) + offsetof(mdp_rect, w) == 20);
static_assert(offsetof(mdp_overlay, dst_rect) + offsetof(mdp_rect, h) == 40);
static_assert(offsetof(mdp_overlay, is_fg) == 48 && offsetof(mdp_overlay, alpha) == 52 &&
              offsetof(mdp_overlay, transp_mask) == 60);
static_assert(sizeof(msmfb_overlay_data) == 104 && offsetof(msmfb_overlay_data, flags) == 16);
static_assert(sizeof(ion_allocation_data) == 20 && sizeof(ion_fd_data) == 8);
// A build with 8-byte pointers passes without this check, since the union is then aligned to 8 and
// the payload moves from offset 4 to 8.
static_assert(sizeof(void*) != 4 ||
              (sizeof(msmfb_mdp_pp) == 304 && offsetof(msmfb_mdp_pp, data) +
                                                      offsetof(mdp_calib_buffer, buffer) == 12));
#endif
