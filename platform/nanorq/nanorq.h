#pragma once
// nanorq: a RaptorQ (RFC 6330) erasure codec for small source blocks.
//
// The encoder cuts an object of F bytes into symbols of T bytes, partitions
// them into source blocks of at most `maxBlockSymbols` symbols (one sub-block
// per block, symbol alignment 1) and writes any source or repair symbol by
// (source block number, encoding symbol id). The decoder collects symbols
// under their tag (sbn << 24 | esi) and rebuilds one block at a time.
//
// The codec supports blocks of up to NANORQ_MAX_BLOCK_SYMBOLS source symbols;
// the per-block-size code (constraint matrix inverse) is built once per
// process and shared by all encoders and decoders. All functions are
// thread-safe for distinct encoder/decoder objects.
#include <cstddef>
#include <cstdint>

#define NANORQ_MAX_BLOCK_SYMBOLS 32u
#define NANORQ_MAX_BLOCKS 256u
#define NANORQ_MAX_TRANSFER_LENGTH 0xFFFFFFu

struct nanorq_encoder;
struct nanorq_decoder;

// Vector code used for symbol arithmetic: 1 AVX2, 0 SSSE3, -1 SSE2 only, any
// lower value the portable code. Returns false (and changes nothing) when the
// processor lacks the instructions of the requested level. Until the first
// successful call the portable code is used. All levels produce the same bytes.
bool nanorq_init(int level);
// Level in use.
int nanorq_level();
// Whether this processor (and its operating system) supports the level.
bool nanorq_cpu_supports(int level);

// Encoder over `data` (F bytes, kept by reference until the encoder is freed).
// Returns nullptr when the parameters are out of range: F of 0 or above
// NANORQ_MAX_TRANSFER_LENGTH, T of 0, maxBlockSymbols of 0 or above
// NANORQ_MAX_BLOCK_SYMBOLS, N other than 1, Al other than 1, more than
// NANORQ_MAX_BLOCKS source blocks.
nanorq_encoder* nanorq_encoder_new(const void* data, uint64_t F, uint16_t T, uint32_t maxBlockSymbols, uint16_t N,
                                   uint8_t Al);
unsigned nanorq_blocks(const nanorq_encoder* enc);
// Source symbols of block sbn (0 when sbn is out of range).
unsigned nanorq_block_symbols(const nanorq_encoder* enc, unsigned sbn);
// Writes symbol (sbn, esi) into out (room for T bytes). Returns the number of
// bytes written: T, or 0 when sbn or esi is out of range.
size_t nanorq_encode(nanorq_encoder* enc, void* out, unsigned sbn, uint32_t esi);
void nanorq_encoder_free(nanorq_encoder* enc);

// Decoder for an object of F bytes in symbols of T bytes and Z source blocks.
// Returns nullptr when the parameters are out of range (as for the encoder,
// and when a block would hold more than NANORQ_MAX_BLOCK_SYMBOLS symbols).
nanorq_decoder* nanorq_decoder_new(uint64_t F, uint16_t T, uint16_t Z, uint16_t N, uint8_t Al);
uint64_t nanorq_transfer_length(const nanorq_decoder* dec);
uint16_t nanorq_symbol_size(const nanorq_decoder* dec);
unsigned nanorq_decoder_blocks(const nanorq_decoder* dec);
// Adds one received symbol of `len` bytes under tag (sbn << 24 | esi). The
// decoder keeps a reference: the bytes must stay valid and unchanged until the
// decoder is freed. Refused (false) when len differs from T, the block does
// not exist, the symbol was already added, or the block already holds 256
// repair symbols.
bool nanorq_decoder_add_symbol(nanorq_decoder* dec, const void* data, size_t len, uint32_t tag);
// Rebuilds block sbn and writes its bytes at their place in `out`, an object
// buffer of outLen >= F bytes. False when the block's symbols do not suffice.
bool nanorq_repair_block(nanorq_decoder* dec, void* out, size_t outLen, unsigned sbn);
void nanorq_decoder_free(nanorq_decoder* dec);
