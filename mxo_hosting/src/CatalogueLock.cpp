/*
 * Opens the lock file and waits for its exclusive lock in the constructor, then gives the lock up
 * by closing the descriptor in the destructor.
 */
#include "CatalogueLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mxo
{

CatalogueLock::CatalogueLock (const juce::File& lockFile)
{
    lockFile.getParentDirectory().createDirectory();
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return;

    // A signal can interrupt the wait with EINTR, so that error alone starts it again.
    int result = 0;
    do
        result = ::flock (descriptor, LOCK_EX);
    while (result != 0 && errno == EINTR);
    locked = result == 0;
}

CatalogueLock::~CatalogueLock()
{
    if (descriptor >= 0)
        ::close (descriptor); // releases the lock
}

} // namespace mxo
