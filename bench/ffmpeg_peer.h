// The peer of the footage benchmarks: FFmpeg's libraries opened and driven in this process
// the plain way (libavformat's open and stream probe, the decoder on every thread, libswscale
// to A, R, G, B).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace velmobench {

// The peer: FFmpeg's libraries opened and driven as a plain player would.
struct Peer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> argb;
  int stream = -1;
  AVRational timeBase{1, 1};

  bool Open(const std::string& path) {
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format, nullptr) < 0) return false;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) return false;
    AVStream* st = format->streams[stream];
    timeBase = st->time_base;
    const AVCodec* decoder = avcodec_find_decoder(st->codecpar->codec_id);
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, st->codecpar) < 0) return false;
    codec->thread_count = 0;
    return avcodec_open2(codec, decoder, nullptr) >= 0;
  }
  // The decoder's next packet of the stream, or the end.
  void Feed() {
    if (av_read_frame(format, packet) < 0) {
      avcodec_send_packet(codec, nullptr);
      return;
    }
    if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
    av_packet_unref(packet);
  }
  // The next frame decoded, converted.
  bool Next() {
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) return Convert();
      if (r != AVERROR(EAGAIN)) return false;
      Feed();
    }
  }
  // Frame f at the rate: from the keyframe before, decoded on to it.
  bool Seek(int f, double rate) {
    const int64_t target = av_rescale_q((int64_t)f * 1000000 / (int64_t)rate, AVRational{1, 1000000}, timeBase) +
                           format->streams[stream]->start_time * (format->streams[stream]->start_time != AV_NOPTS_VALUE);
    if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(codec);
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        if (frame->best_effort_timestamp >= target) return Convert();
        av_frame_unref(frame);
        continue;
      }
      if (r != AVERROR(EAGAIN)) return false;
      Feed();
    }
  }
  bool Convert() {
    sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format, frame->width,
                               frame->height, AV_PIX_FMT_ARGB, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return false;
    argb.resize((size_t)frame->width * frame->height * 4 + 64);
    uint8_t* planes[4] = {argb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {frame->width * 4, 0, 0, 0};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    av_frame_unref(frame);
    return true;
  }
  ~Peer() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

}  // namespace velmobench
