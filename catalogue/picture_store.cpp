#include "catalogue/picture_store.h"

#include <sched.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "VetraCore/FileDescriptor.h"
#include "catalogue/picture_encoders.h"
#include "catalogue/picture_readers.h"
#include "core/base64.h"
#include "core/fstools.h"

namespace Vetra::DocumentTemplate {
namespace {

// Reading threads at most where reading takes processor time.
constexpr unsigned kReaders = 8;

}  // namespace

unsigned PictureStore::coresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

PictureStore::PictureStore(size_t chunkBytes, size_t bytesPerThread, size_t readAlone,
                           size_t textBudget)
    : bytesPerThread_(std::max<size_t>(1, bytesPerThread)),
      textBudget_(textBudget),
      readAlone_(readAlone),
      chunks_(chunkBytes) {}

PictureStore::~PictureStore() {
  // A walk that failed leaves reads queued: they are done and thrown away.
  finishReading();
  finishEncoding();
}

size_t PictureStore::add(int fd, size_t size) {
  Core::FileDescriptor file(fd);
  // Checked before any room is made: the bytes of a picture left out are
  // never read, so neither they nor their text ever take memory.
  const size_t text = Core::base64::encodedSize(size);
  if (leftOut_ > 0 || text > textBudget_ - textTaken_) {
    ++leftOut_;
    return npos;
  }
  textTaken_ += text;
  // Room for this picture before its bytes get any, so that nothing is
  // counted in the chunks that the list does not hold.
  if (pictures_.size() == pictures_.capacity())
    pictures_.reserve(std::max<size_t>(64, 2 * pictures_.capacity()));
  const PictureChunks::Room room = chunks_.take(size);
  pictures_.push_back({room, size, npos});
  const size_t id = pictures_.size() - 1;

  // A small folder on a disk starts no thread: the first pictures are read
  // here.
  if (roundTrips_) {
    // One read at a time each: a batch would make reads wait one after
    // another on one thread while others have none.
    if (!readers_) readers_ = std::make_unique<PictureReaders>(kRoundTripReaders, 1);
  } else if (readSoFar_ < readAlone_) {
    readSoFar_ += size;
  } else if (!readers_) {
    readers_ = std::make_unique<PictureReaders>(std::min(coresAvailable() - 1, kReaders));
  }
  if (!readers_ || readers_->threads() == 0) {
    pictures_[id].size = Core::fstools::readOpenFile(file.get(), room.bytes, size);
    return id;
  }
  readers_->add({std::move(file), id, room.bytes, size},
                [this](size_t read, size_t bytes) { pictures_[read].size = bytes; });
  return id;
}

void PictureStore::finishReading() {
  if (!readers_) return;
  readers_->finish([this](size_t read, size_t bytes) { pictures_[read].size = bytes; });
  readers_.reset();
}

size_t PictureStore::encodedSize(size_t id) const {
  return Core::base64::encodedSize(pictures_[id].size);
}

void PictureStore::place(size_t id, size_t offset) {
  pictures_[id].placedAt = offset;
  if (encoders_) encoders_->place(id, pictures_[id].size, offset + encodedSize(id));
}

// Encodes each picture into its room and gives its bytes back; returns the
// memory given back.
size_t PictureStore::encode(const size_t* ids, size_t count) {
  PictureChunks::Room rooms[PictureEncoders::kBatch];
  size_t givenBack = 0;
  while (count > 0) {
    const size_t now = std::min(count, PictureEncoders::kBatch);
    for (size_t i = 0; i < now; ++i) {
      const Picture& picture = pictures_[ids[i]];
      Core::base64::encode(picture.room.bytes, picture.size, text_ + picture.placedAt);
      rooms[i] = picture.room;
    }
    givenBack += chunks_.done(rooms, now);
    ids += now;
    count -= now;
  }
  return givenBack;
}

void PictureStore::startEncoding(char* text, size_t length, unsigned threads) {
  size_t bytes = 0;
  for (const Picture& picture : pictures_) bytes += picture.size;
  const size_t useful = bytes / bytesPerThread_;
  threads = static_cast<unsigned>(std::min<size_t>(threads > 1 ? threads - 1 : 0, useful));
  text_ = text;
  encoders_ = std::make_unique<PictureEncoders>(
      text, length, threads, pictures_.size(),
      [this](const size_t* ids, size_t count) { return encode(ids, count); },
      PictureEncoders::kMaxAhead, chunks_.heldBytes());
}

void PictureStore::finishEncoding() {
  if (!encoders_) return;
  encoders_->finish();
  encoders_.reset();
  text_ = nullptr;
  // Pictures that were never placed give their memory back with the store.
}

}  // namespace Vetra::DocumentTemplate
