<?xml version="1.0" encoding="UTF-8"?>
<!-- Send the link of a page, with a comment, as an instant message to a colleague. Posts to
     ZOLT_IMPage, which goes back to the page. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="Layout.xsl"/>
  <xsl:output method="html" encoding="UTF-8"/>
  <xsl:template match="/">
    <xsl:variable name="message" select="document/IMPage"/>
    <xsl:call-template name="page">
      <xsl:with-param name="title">Send a link</xsl:with-param>
      <xsl:with-param name="body">
        <h2>Send a link as a message</h2>
        <xsl:if test="string(document/ZOLT_Params/ZOLT_Exception) != ''">
          <p class="error" id="message-error"><xsl:value-of select="document/ZOLT_Params/ZOLT_Exception"/></p>
        </xsl:if>
        <form id="message-form" method="post" action="/ZOLT_IMPage">
          <input type="hidden" name="PageURL" value="{$message/PageURL}"/>
          <input type="hidden" name="ZOLT_BaseHREF" value="{$message/ZOLT_BaseHREF}"/>
          <p>Page:
            <xsl:choose>
              <!-- A path below the site's root only: after the root's slash, a leading slash of its
                   own would name another host. -->
              <xsl:when test="starts-with(translate($message/PageURL, '\', '/'), '/')"><xsl:value-of select="$message/PageURL"/></xsl:when>
              <xsl:otherwise><a id="message-page" href="/{$message/PageURL}"><xsl:value-of select="$message/PageURL"/></a></xsl:otherwise>
            </xsl:choose>
          </p>
          <label>To
            <select name="ToList">
              <xsl:for-each select="document/Users/User">
                <option value="{Email}"><xsl:value-of select="Name"/></option>
              </xsl:for-each>
            </select>
          </label>
          <label>Comment <textarea name="Comments" rows="3" cols="50"></textarea></label>
          <button type="submit">Send</button>
        </form>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
