#pragma once
// Helpers shared by the test programs: temporary folders and measurements of rendered sound.
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder below the system's temporary folder, removed with everything in it
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string m_path;
};

// Makes a special file at path: 'c' a character device like /dev/null (1, 3), 'b' a block
// device node (never opened), 'p' a FIFO, 's' a listening-less Unix socket, 'd' an empty
// folder. False when it cannot be made (device nodes need root).
bool MakeNode(const std::string& path, char kind);
// The file type bits of what path names (lstat), 0 when nothing is there.
unsigned NodeType(const std::string& path);

// The id of a process that has just ended (a child that exited and was waited for).
long EndedProcessId();
// Sets the file's modification time to the given number of seconds ago (not following links).
bool AgeFile(const std::string& path, long seconds);

// Measurements of a buffer of samples.
double Peak(const float* x, size_t n);
double Rms(const float* x, size_t n);
double Mean(const float* x, size_t n);
double ToDb(double linear);
// Magnitude of the component at freq (Hz) by correlation (Hann-windowed), as amplitude.
double ToneAmplitude(const float* x, size_t n, double freq, double rate);
// Frequency of the strongest component (Hann-windowed DFT peak, refined by parabolic interpolation).
double DominantFrequency(const float* x, size_t n, double rate);

inline double Peak(const std::vector<float>& v)
{
    return Peak(v.data(), v.size());
}
inline double Rms(const std::vector<float>& v)
{
    return Rms(v.data(), v.size());
}

std::string SourceDir();   // the project's source folder

}   // namespace testsupport
