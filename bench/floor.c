/* The floor of the whole-process benchmark: each job done with the least
 * file-system work it needs, so that the figures of Veskaro and crashmail can
 * be read against what the machine itself costs.
 *
 *   floor scan   AREA           open, read, close every *.msg
 *   floor move   AREA TARGET    one rename per message
 *   floor pack   AREA OUTBOUND  read every message, pack it into its node's
 *                               .out packet (one header write per packet,
 *                               buffered appends), delete it
 *   floor unpack INBOUND AREA   read every *.pkt, one exclusive create and
 *                               one write per message, delete the packet
 *
 * Plain C and POSIX; no checks beyond what keeps it from writing garbage. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { HEADER = 190, PACKET_HEADER = 58, MAX_NODES = 1024, NODE_BUFFER = 1 << 16 };

static void die(const char *what, const char *name) {
  fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
  exit(1);
}

static int has_suffix(const char *name, const char *suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n > s && strcmp(name + n - s, suffix) == 0;
}

static unsigned get16(const unsigned char *p) { return p[0] | (unsigned)p[1] << 8; }
static void put16(unsigned char *p, unsigned v) { p[0] = v & 0xff; p[1] = (v >> 8) & 0xff; }

/* Reads a whole file opened as fd into *buf (grown as needed); returns its length. */
static size_t read_all(int fd, char **buf, size_t *cap, const char *name) {
  size_t len = 0;
  for (;;) {
    if (len == *cap) {
      *cap = *cap ? *cap * 2 : 1 << 16;
      *buf = realloc(*buf, *cap);
      if (!*buf) die("out of memory for", name);
    }
    ssize_t got = read(fd, *buf + len, *cap - len);
    if (got < 0) die("cannot read", name);
    if (got == 0) return len;
    len += (size_t)got;
    if (len < *cap) return len; /* a short read of a regular file is its end */
  }
}

static int scan(const char *area) {
  DIR *dir = opendir(area);
  if (!dir) die("cannot list", area);
  char *buf = NULL, path[4096];
  size_t cap = 0, total = 0;
  struct dirent *e;
  while ((e = readdir(dir))) {
    if (!has_suffix(e->d_name, ".msg")) continue;
    snprintf(path, sizeof path, "%s/%s", area, e->d_name);
    int fd = open(path, O_RDONLY);
    if (fd < 0) die("cannot open", path);
    total += read_all(fd, &buf, &cap, path);
    close(fd);
  }
  closedir(dir);
  printf("scanned %zu bytes\n", total);
  return 0;
}

static int move(const char *area, const char *target) {
  DIR *dir = opendir(area);
  if (!dir) die("cannot list", area);
  char from[4096], to[4096];
  struct dirent *e;
  while ((e = readdir(dir))) {
    if (!has_suffix(e->d_name, ".msg")) continue;
    snprintf(from, sizeof from, "%s/%s", area, e->d_name);
    snprintf(to, sizeof to, "%s/%s", target, e->d_name);
    if (rename(from, to) != 0) die("cannot move", from);
  }
  closedir(dir);
  return 0;
}

struct node_packet {
  unsigned net, node;
  int fd;
  size_t used;
  unsigned char buf[NODE_BUFFER];
};

static void flush(struct node_packet *p) {
  if (p->used && write(p->fd, p->buf, p->used) != (ssize_t)p->used) die("cannot write", "packet");
  p->used = 0;
}

static void append(struct node_packet *p, const void *data, size_t len) {
  if (p->used + len > NODE_BUFFER) flush(p);
  if (len > NODE_BUFFER) {
    if (write(p->fd, data, len) != (ssize_t)len) die("cannot write", "packet");
    return;
  }
  memcpy(p->buf + p->used, data, len);
  p->used += len;
}

/* The text of a field of `width` bytes: up to its NUL, NUL included. */
static size_t field_len(const char *f, size_t width) {
  size_t n = strnlen(f, width - 1);
  return n + 1;
}

static int pack(const char *area, const char *outbound) {
  static struct node_packet *packets[MAX_NODES];
  size_t count = 0;
  DIR *dir = opendir(area);
  if (!dir) die("cannot list", area);
  char *buf = NULL, path[4096];
  size_t cap = 0;
  struct dirent *e;
  while ((e = readdir(dir))) {
    if (!has_suffix(e->d_name, ".msg")) continue;
    snprintf(path, sizeof path, "%s/%s", area, e->d_name);
    int fd = open(path, O_RDONLY);
    if (fd < 0) die("cannot open", path);
    size_t len = read_all(fd, &buf, &cap, path);
    close(fd);
    if (len < HEADER) continue;
    const unsigned char *h = (const unsigned char *)buf;
    unsigned net = get16(h + 174), node = get16(h + 166);
    struct node_packet *p = NULL;
    for (size_t i = 0; i < count; i++)
      if (packets[i]->net == net && packets[i]->node == node) p = packets[i];
    if (!p) {
      if (count == MAX_NODES) die("too many nodes in", area);
      p = packets[count++] = calloc(1, sizeof *p);
      if (!p) die("out of memory for", area);
      p->net = net;
      p->node = node;
      char name[4096];
      snprintf(name, sizeof name, "%s/%04x%04x.out", outbound, net, node);
      p->fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (p->fd < 0) die("cannot create", name);
      unsigned char ph[PACKET_HEADER] = {0};
      put16(ph + 0, get16(h + 168)); /* origin node */
      put16(ph + 2, node);
      put16(ph + 4, 2026);
      put16(ph + 18, 2);
      put16(ph + 20, get16(h + 172)); /* origin net */
      put16(ph + 22, net);
      put16(ph + 34, 2);
      put16(ph + 36, 2);
      put16(ph + 40, 0x0100);
      put16(ph + 44, 0x0001);
      put16(ph + 46, 2);
      put16(ph + 48, 2);
      if (write(p->fd, ph, sizeof ph) != (ssize_t)sizeof ph) die("cannot write", name);
    }
    unsigned char fixed[14];
    put16(fixed + 0, 2);
    put16(fixed + 2, get16(h + 168));
    put16(fixed + 4, node);
    put16(fixed + 6, get16(h + 172));
    put16(fixed + 8, net);
    put16(fixed + 10, get16(h + 186));
    put16(fixed + 12, get16(h + 170));
    append(p, fixed, sizeof fixed);
    append(p, buf + 144, 20);
    append(p, buf + 36, field_len(buf + 36, 36));
    append(p, buf + 0, field_len(buf + 0, 36));
    append(p, buf + 72, field_len(buf + 72, 72));
    size_t text = strnlen(buf + HEADER, len - HEADER);
    append(p, buf + HEADER, text);
    append(p, "", 1);
    if (unlink(path) != 0) die("cannot delete", path);
  }
  closedir(dir);
  for (size_t i = 0; i < count; i++) {
    append(packets[i], "\0", 2);
    flush(packets[i]);
    if (close(packets[i]->fd) != 0) die("cannot close", "packet");
  }
  return 0;
}

/* Copies the NUL-ended string at *at (at most width-1 bytes kept) into the
 * header field; moves *at past its NUL. Returns 0 at the end of the data. */
static int take_string(const char **at, const char *end, unsigned char *field, size_t width) {
  const char *nul = memchr(*at, 0, (size_t)(end - *at));
  if (!nul) return 0;
  size_t n = (size_t)(nul - *at);
  if (n > width - 1) n = width - 1;
  memcpy(field, *at, n);
  *at = nul + 1;
  return 1;
}

static int unpack(const char *inbound, const char *area) {
  DIR *dir = opendir(inbound);
  if (!dir) die("cannot list", inbound);
  char *buf = NULL, path[4096], name[4096];
  size_t cap = 0;
  unsigned number = 0;
  unsigned char *out = NULL;
  size_t out_cap = 0;
  struct dirent *e;
  while ((e = readdir(dir))) {
    if (!has_suffix(e->d_name, ".pkt")) continue;
    snprintf(path, sizeof path, "%s/%s", inbound, e->d_name);
    int fd = open(path, O_RDONLY);
    if (fd < 0) die("cannot open", path);
    size_t len = read_all(fd, &buf, &cap, path);
    close(fd);
    const char *at = buf + PACKET_HEADER, *end = buf + len;
    while (end - at >= 34 && get16((const unsigned char *)at) == 2) {
      const unsigned char *m = (const unsigned char *)at;
      size_t need = HEADER + (size_t)(end - at);
      if (need > out_cap) {
        out_cap = need * 2;
        out = realloc(out, out_cap);
        if (!out) die("out of memory for", path);
      }
      memset(out, 0, HEADER);
      put16(out + 166, get16(m + 4));  /* dest node */
      put16(out + 168, get16(m + 2));  /* orig node */
      put16(out + 172, get16(m + 6));  /* orig net */
      put16(out + 174, get16(m + 8));  /* dest net */
      put16(out + 186, get16(m + 10)); /* attribute */
      memcpy(out + 144, at + 14, 20);
      out[163] = 0;
      at += 34;
      if (!take_string(&at, end, out + 36, 36) || !take_string(&at, end, out + 0, 36) ||
          !take_string(&at, end, out + 72, 72))
        break;
      const char *nul = memchr(at, 0, (size_t)(end - at));
      if (!nul) break;
      size_t text = (size_t)(nul - at);
      memcpy(out + HEADER, at, text + 1);
      at = nul + 1;
      int mfd;
      do {
        snprintf(name, sizeof name, "%s/%u.msg", area, ++number);
        mfd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      } while (mfd < 0 && errno == EEXIST);
      if (mfd < 0) die("cannot create", name);
      if (write(mfd, out, HEADER + text + 1) != (ssize_t)(HEADER + text + 1)) die("cannot write", name);
      if (close(mfd) != 0) die("cannot close", name);
    }
    if (unlink(path) != 0) die("cannot delete", path);
  }
  closedir(dir);
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "scan") == 0) return scan(argv[2]);
  if (argc == 4 && strcmp(argv[1], "move") == 0) return move(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3]);
  if (argc == 4 && strcmp(argv[1], "unpack") == 0) return unpack(argv[2], argv[3]);
  fprintf(stderr, "usage: floor scan AREA | move AREA TARGET | pack AREA OUTBOUND | unpack INBOUND AREA\n");
  return 2;
}
