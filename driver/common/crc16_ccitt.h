/* CRC-16/CCITT (polynomial 1021h, initial value 0): the UDF descriptor CRC.
   Plain C without system headers, so the driver and the engine compile the same code. */
#ifndef CRC16_CCITT_H
#define CRC16_CCITT_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned short Crc16Ccitt(const void *data, unsigned long length);

#ifdef __cplusplus
}
#endif

#endif
